// A label that breaks its text into lines that fit its width, character by
// character (not at word boundaries), at the moment the text is set. It
// does not wrap again when it is resized. GUI thread only.
#pragma once

#include <QLabel>

class KTXMultiLineLabel : public QLabel
{
    Q_OBJECT

public:
    explicit KTXMultiLineLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    explicit KTXMultiLineLabel(const QString& text, QWidget* parent = nullptr,
                               Qt::WindowFlags flags = Qt::WindowFlags());

    // The text, broken into lines with "\n": each line takes characters as
    // long as it stays strictly narrower than the label. A text that fits in
    // one line keeps its form; a character wider than the label ends the
    // wrapping, and the text after it is dropped (from the second line on).
    // Line breaks in the text count as ordinary characters.
    void setText(const QString& text);

    // The wrapping itself, for the given font metrics and width.
    static QString wrappedText(const QString& text, const QFontMetrics& metrics, int width);
};
