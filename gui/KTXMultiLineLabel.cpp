/*
 * Measures text against a pixel width and puts in line breaks before the label shows it. setText
 * gives QLabel the unbroken text first, wraps it with the current font metrics and width, and sets
 * it again only if wrapping changed it.
 */
#include "gui/KTXMultiLineLabel.h"

#include "foundation/orv/OrvString.h"

#include <QFontMetrics>

#include <string>
#include <vector>

KTXMultiLineLabel::KTXMultiLineLabel(QWidget* parent, Qt::WindowFlags flags) : QLabel(parent, flags) {}

KTXMultiLineLabel::KTXMultiLineLabel(const QString& text, QWidget* parent, Qt::WindowFlags flags)
    : QLabel(parent, flags)
{
    setText(text);
}

QString KTXMultiLineLabel::wrappedText(const QString& text, const QFontMetrics& metrics, int width)
{
    std::vector<std::string> lines;
    int position = 0;
    while (position < text.size()) {
        QString line;
        while (position < text.size()) {
            // A surrogate pair is one character: split, both halves would be lost.
            const int length =
                text[position].isHighSurrogate() && position + 1 < text.size() && text[position + 1].isLowSurrogate()
                    ? 2
                    : 1;
            // With 10 pixels a character and a width of 35, three characters fit (30) and a fourth
            // (40) does not: "abcdefg" becomes "abc", "def" and "g".
            const QString longer = line + text.mid(position, length);
            if (metrics.horizontalAdvance(longer) >= width)
                break;
            line = longer;
            position += length;
        }
        // Not even one character fits. Without this exit position would stand still and the outer
        // loop would never end.
        if (line.isEmpty())
            break;
        lines.push_back(line.toStdString());
    }
    if (lines.size() < 2)
        return text;
    return QString::fromStdString(OrvString_Join(lines, "\n"));
}

void KTXMultiLineLabel::setText(const QString& text)
{
    QLabel::setText(text);
    const QString wrapped = wrappedText(text, fontMetrics(), width());
    if (wrapped != text)
        QLabel::setText(wrapped);
}
