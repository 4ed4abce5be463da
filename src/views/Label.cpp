#include "views/Label.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace kd {

Label::Label(const QString &text, const QFont &font, const QColor &colour, Lines lines, QWidget *parent)
    : QLabel(parent), lines_(lines) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setOpenExternalLinks(false);
    setFont(font);
    // Inside a button the inherited role would be the button's text colour: keep our own.
    setForegroundRole(QPalette::WindowText);
    setColour(colour);
    setWordWrap(lines == Lines::wrap);
    if (lines != Lines::wrap) setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setText(text);
}

void Label::setColour(const QColor &colour) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    p.setColor(QPalette::ButtonText, colour);
    setPalette(p);
}

QColor Label::colour() const { return palette().color(QPalette::WindowText); }

namespace {
// One line of text: line breaks from outside (the service's texts) read as spaces.
QString oneLine(QString text) {
    for (QChar &c : text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return text;
}
}  // namespace

void Label::setMaxLines(int lines) {
    maxLines_ = std::max(0, lines);
    updateGeometry();
    update();
}

QStringList Label::cappedLines(int width) const {
    QStringList out;
    QTextLayout layout(text(), font());
    QTextOption option(alignment());
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (out.size() == maxLines_ - 1) {
            // The last line allowed takes the rest, cut with an ellipsis.
            out << fontMetrics().elidedText(oneLine(text().mid(line.textStart())), Qt::ElideRight, width);
            break;
        }
        out << text().mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}

QString Label::shownText() const {
    if (lines_ == Lines::wrap) {
        if (maxLines_ > 0) return cappedLines(contentsRect().width()).join(QLatin1Char('\n'));
        return text();
    }
    const Qt::TextElideMode mode = lines_ == Lines::middle ? Qt::ElideMiddle : Qt::ElideRight;
    return fontMetrics().elidedText(oneLine(text()), mode, contentsRect().width());
}

QSize Label::sizeHint() const {
    if (lines_ != Lines::wrap) {
        // One line's height whatever the text holds.
        const QMargins m = contentsMargins();
        const QFontMetrics fm = fontMetrics();
        // Rounded up: a width rounded down would cut the last letter to an ellipsis.
        const int w = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(oneLine(text()))));
        return {w + m.left() + m.right(), fm.height() + m.top() + m.bottom()};
    }
    const QMargins m = contentsMargins();
    const int natural = fontMetrics().size(0, text()).width() + m.left() + m.right();
    const int w = std::min(natural, maximumWidth());
    return {w, heightForWidth(w)};
}

int Label::heightForWidth(int width) const {
    if (lines_ != Lines::wrap) return sizeHint().height();
    const int h = QLabel::heightForWidth(std::min(width, maximumWidth()));
    if (maxLines_ <= 0) return h;
    const QMargins m = contentsMargins();
    const int lines = int(cappedLines(std::min(width, maximumWidth()) - m.left() - m.right()).size());
    return std::min(h, lines * fontMetrics().lineSpacing() + m.top() + m.bottom());
}

QSize Label::minimumSizeHint() const {
    if (lines_ == Lines::wrap) return QLabel::minimumSizeHint();
    // A one-line label may shrink to its ellipsis; the layout decides how much it gets.
    const QFontMetrics fm = fontMetrics();
    const QMargins m = contentsMargins();
    return {fm.horizontalAdvance(QStringLiteral("…")) + m.left() + m.right(), sizeHint().height()};
}

void Label::paintEvent(QPaintEvent *event) {
    if (lines_ == Lines::wrap && maxLines_ > 0) {
        QPainter painter(this);
        painter.setPen(colour());
        painter.setFont(font());
        const QRect r = contentsRect();
        const int step = fontMetrics().lineSpacing();
        int y = r.top();
        for (const QString &line : cappedLines(r.width())) {
            painter.drawText(QRect(r.left(), y, r.width(), step), int(alignment() & Qt::AlignHorizontal_Mask) | Qt::TextSingleLine, line);
            y += step;
        }
        return;
    }
    if (lines_ == Lines::wrap) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setPen(colour());
    painter.setFont(font());
    painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shownText());
}

}  // namespace kd
