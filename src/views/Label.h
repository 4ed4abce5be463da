#pragma once
// A line of the interface's text. Texts come from outside (the service, the user's folder
// names), so a Label only ever shows them as plain text, verbatim: never rich text, never
// a lookup key. A one-line label is cut with an ellipsis where it does not fit.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QStringList>

namespace kd {

class Label : public QLabel {
    Q_OBJECT
public:
    enum class Lines {
        one,    // one line, cut at the end
        middle, // one line, cut in the middle
        wrap,   // as many lines as the text needs, never cut
    };

    Label(const QString &text, const QFont &font, const QColor &colour, Lines lines = Lines::one,
          QWidget *parent = nullptr);

    void setColour(const QColor &colour);
    QColor colour() const;
    Lines lines() const { return lines_; }
    // A wrapping label shows at most this many lines, the last cut with an ellipsis;
    // 0 (the default) shows every line.
    void setMaxLines(int lines);
    int maxLines() const { return maxLines_; }
    // The text as drawn at the current width: the whole text, or its cut form.
    QString shownText() const;

    // A wrapping label would rather be one line wide, up to its maximum width, like a
    // paragraph that breaks only where it must.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The lines drawn at `width` under the line cap, the last one cut where the cap falls.
    QStringList cappedLines(int width) const;

    Lines lines_;
    int maxLines_ = 0;
};

}  // namespace kd
