// The wrapping label and the click label.
#include "gui/ClickLabel.h"
#include "gui/KTXMultiLineLabel.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every line is as long as it may be: strictly narrower than the width,
// and one more character would not be.
void expectMaximalLines(const QString& wrapped, const QFontMetrics& metrics, int width)
{
    const QStringList lines = wrapped.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        EXPECT_LT(metrics.horizontalAdvance(lines[i]), width) << lines[i].toStdString();
        // The last line has no successor and may be as short as it likes. A following line must
        // not be empty, because its first character is taken to show that it would not have fitted
        // here.
        if (i + 1 < lines.size()) {
            EXPECT_GE(metrics.horizontalAdvance(lines[i] + lines[i + 1].at(0)), width) << lines[i].toStdString();
        }
    }
}

TEST(KTXMultiLineLabel, BreaksBetweenCharactersAtItsWidth)
{
    KTXMultiLineLabel label;
    // The text is wrapped at the width the label has when setText() is called, so the size comes
    // first.
    label.resize(100, 60);
    const QFontMetrics metrics(label.font());

    label.setText(QStringLiteral("Short"));
    EXPECT_EQ(label.text(), QStringLiteral("Short"));

    const QString sentence = QStringLiteral("Switch to the streaming profile of the keypad");
    label.setText(sentence);
    const QString wrapped = label.text();
    // At least three lines, so that at least one of them has a line both before and after it.
    EXPECT_GT(wrapped.count(QLatin1Char('\n')), 1);
    EXPECT_EQ(QString(wrapped).remove(QLatin1Char('\n')), sentence); // nothing lost, nothing added
    expectMaximalLines(wrapped, metrics, 100);

    // No wrapping again on a resize.
    label.resize(400, 60);
    EXPECT_EQ(label.text(), wrapped);
    // Setting the same text again wraps it at the new width, where the whole sentence fits on one
    // line.
    label.setText(sentence);
    EXPECT_EQ(label.text(), sentence);

    label.setText(QString());
    EXPECT_EQ(label.text(), QString());
}

TEST(KTXMultiLineLabel, EdgesOfTheWrapping)
{
    const QFont font(QStringLiteral("Arial"), 10);
    const QFontMetrics metrics(font);
    // One pixel less than this is a width in which no W fits, since a line must be strictly
    // narrower than the width.
    const int wide = metrics.horizontalAdvance(QLatin1Char('W'));
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xAE"); // one character, two UTF-16 units

    // Narrower than one character: unchanged.
    EXPECT_EQ(KTXMultiLineLabel::wrappedText(QStringLiteral("abc"), metrics, 2), QStringLiteral("abc"));
    // Fits exactly one line: unchanged.
    EXPECT_EQ(KTXMultiLineLabel::wrappedText(QStringLiteral("iii"), metrics, 400), QStringLiteral("iii"));
    // A line break is an ordinary character.
    const QString withBreak = KTXMultiLineLabel::wrappedText(QStringLiteral("ab\ncd"), metrics, 400);
    // The break in the text is kept, and no other is added.
    EXPECT_EQ(withBreak, QStringLiteral("ab\ncd"));
    // A character wider than the label ends the wrapping: the rest is
    // dropped once there are two lines.
    const QString narrow = QString(12, QLatin1Char('i')) + QStringLiteral("Wiii");
    // The twelve narrow letters fill more than one line; then the W fits on no line, and the
    // wrapping stops there. The W and the three letters behind it are missing from the result,
    // while all twelve before it remain.
    const QString cut = KTXMultiLineLabel::wrappedText(narrow, metrics, wide - 1);
    EXPECT_FALSE(cut.contains(QLatin1Char('W')));
    EXPECT_GT(cut.count(QLatin1Char('\n')), 0);
    EXPECT_EQ(QString(cut).remove(QLatin1Char('\n')), QString(12, QLatin1Char('i')));
    // ... but one line only gives back the whole text.
    EXPECT_EQ(KTXMultiLineLabel::wrappedText(QStringLiteral("iW"), metrics, wide - 1), QStringLiteral("iW"));
    // Characters outside the basic plane stay whole.
    const QString emojis = emoji.repeated(12);
    // Because a line must be strictly narrower than the width, the extra pixel is what lets three
    // of the characters fit on a line. Twelve of them then need more than one.
    const QString wrappedEmojis =
        KTXMultiLineLabel::wrappedText(emojis, metrics, metrics.horizontalAdvance(emoji.repeated(3)) + 1);
    EXPECT_GT(wrappedEmojis.count(QLatin1Char('\n')), 0);
    EXPECT_EQ(QString(wrappedEmojis).remove(QLatin1Char('\n')), emojis);
}

// Connects all the label's signals to one list of names, so that a test can check which were
// emitted and in what order.
class ClickLabelSignals : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mLabel.resize(80, 30);
        mLabel.setFocusPolicy(Qt::StrongFocus);
        mLabel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&mLabel));
        // Builds a handler that notes the given name. The connections are made after the window is
        // exposed, so events that came with showing it up to then are not in the list.
        const auto record = [this](const char* name) {
            return [this, name](ClickLabel* label, QEvent* event) {
                EXPECT_EQ(label, &mLabel);
                // Emitted before the label handles (and here ignores) it.
                EXPECT_TRUE(event->isAccepted()) << name;
                mSignals.push_back(name);
            };
        };
        QObject::connect(&mLabel, &ClickLabel::mousePressed, record("pressed"));
        QObject::connect(&mLabel, &ClickLabel::mouseDoubleClicked, record("doubleClicked"));
        // Enter and leave share one signal, so the type of the event decides which name is noted.
        QObject::connect(&mLabel, &ClickLabel::mouseEnterLeaveEvent, [this](ClickLabel* label, QEvent* event) {
            EXPECT_EQ(label, &mLabel);
            mSignals.push_back(event->type() == QEvent::Enter ? "enter" : "leave");
        });
        QObject::connect(&mLabel, &ClickLabel::mouseRelease, record("release"));
        QObject::connect(&mLabel, &ClickLabel::mouseClicked, record("clicked"));
        QObject::connect(&mLabel, &ClickLabel::focusIn, record("focusIn"));
        QObject::connect(&mLabel, &ClickLabel::focusOut, record("focusOut"));
    }

    ClickLabel mLabel;
    std::vector<std::string> mSignals;
};

TEST_F(ClickLabelSignals, EveryEventItsSignal)
{
    QTest::mousePress(&mLabel, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&mLabel, Qt::LeftButton, {}, QPoint(10, 10));
    // A release inside the label reports the click first and the release after it.
    EXPECT_EQ(mSignals, (std::vector<std::string>{"pressed", "clicked", "release"}));

    mSignals.clear();
    QTest::mousePress(&mLabel, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&mLabel, Qt::LeftButton, {}, QPoint(200, 10)); // outside
    QTest::mouseRelease(&mLabel, Qt::LeftButton, {}, QPoint(10, -1));
    // The label is 80 wide, so its x positions run from 0 to 79. All three releases lie outside
    // and are reported as releases, but none of them as a click.
    QTest::mouseRelease(&mLabel, Qt::LeftButton, {}, QPoint(80, 10)); // just past the right edge
    EXPECT_EQ(mSignals, (std::vector<std::string>{"pressed", "release", "release", "release"}));

    mSignals.clear();
    QTest::mouseDClick(&mLabel, Qt::LeftButton, {}, QPoint(10, 10));
    // A simulated double click brings presses and releases with it, so only the presence of the
    // signal is checked, not the whole list.
    EXPECT_NE(std::find(mSignals.begin(), mSignals.end(), "doubleClicked"), mSignals.end());

    mSignals.clear();
    // These events are sent straight to the label, so the test depends neither on where the real
    // pointer is nor on which window has the focus.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&mLabel, &enter);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&mLabel, &leave);
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(&mLabel, &in);
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(&mLabel, &out);
    EXPECT_EQ(mSignals, (std::vector<std::string>{"enter", "leave", "focusIn", "focusOut"}));
}

} // namespace
