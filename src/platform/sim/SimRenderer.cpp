#include "platform/sim/SimRenderer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace kd::sim {

namespace {

constexpr double titleBarHeight = 28;

bool roleIs(const QString &role, const char *name) { return role.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; }

// Where the caret stands after `text` as drawn in `inner`: wrapped from the top in an area,
// on one centred line in a field.
QRectF caretAfter(const QPainter &p, const QString &text, const QRectF &inner, bool area) {
    const QFontMetricsF fm(p.font());
    if (!area) {
        const double x = std::min(fm.horizontalAdvance(text), inner.width());
        return {inner.left() + x, inner.center().y() - fm.height() / 2, 1.5, fm.height()};
    }
    QTextLayout layout(text, p.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QRectF at(inner.left(), inner.top(), 1.5, fm.height());
    for (double y = 0;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(inner.width());
        line.setPosition(QPointF(0, y));
        at = QRectF(inner.left() + std::min(line.naturalTextWidth(), inner.width()), inner.top() + y, 1.5, line.height());
        y += line.height();
    }
    layout.endLayout();
    return at;
}

void drawControl(QPainter &p, const SimWorld &world, quint64 id, std::optional<quint64> focus, bool caret) {
    const SimElement *e = world.element(id);
    if (!e) return;
    if (e->frame) {
        const QRectF r = *e->frame;
        const QString role = world.text(id, QLatin1String(ax::role));
        const QString title = world.text(id, QLatin1String(ax::title));
        const QString value = world.text(id, QLatin1String(ax::value));
        const QString placeholder = world.text(id, QLatin1String(ax::placeholderValue));
        const bool focused = focus && *focus == id;
        const bool secure = roleIs(role, ax::secureTextFieldRole) ||
                            roleIs(world.text(id, QLatin1String(ax::subrole)), ax::secureTextFieldRole);
        if (secure || world.isTextInput(id)) {
            p.setPen(QPen(focused ? QColor(0x2f, 0x6f, 0xeb) : QColor(0xa0, 0xa0, 0xa0), focused ? 2 : 1));
            p.setBrush(Qt::white);
            p.drawRoundedRect(r, 4, 4);
            // A text area shows its text from the top, wrapped; a field on one line.
            const bool area = roleIs(role, "AXTextArea");
            const QRectF inner = area ? r.adjusted(8, 6, -8, -6) : r.adjusted(6, 0, -6, 0);
            const int flags = area ? (Qt::AlignTop | Qt::AlignLeft | Qt::TextWordWrap)
                                   : (Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine);
            const QString shown = secure ? QString(value.size(), QChar(0x2022)) : value;
            if (!value.isEmpty()) {
                p.setPen(Qt::black);
                p.drawText(inner, flags, shown);
            } else if (!placeholder.isEmpty()) {
                p.setPen(QColor(0x9a, 0x9a, 0x9a));
                p.drawText(inner, flags, placeholder);
            }
            if (focused && caret) p.fillRect(caretAfter(p, shown, inner, area), Qt::black);
        } else if (roleIs(role, "AXStaticText")) {
            p.setPen(QColor(0x20, 0x20, 0x20));
            p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, value.isEmpty() ? title : value);
        } else if (roleIs(role, "AXButton") || roleIs(role, "AXPopUpButton") || roleIs(role, "AXMenuButton") ||
                   roleIs(role, "AXCheckBox") || roleIs(role, "AXRadioButton") || roleIs(role, "AXTab") ||
                   roleIs(role, "AXLink")) {
            p.setPen(QColor(0x7a, 0x9c, 0xd6));
            p.setBrush(QColor(0xe4, 0xee, 0xfc));
            p.drawRoundedRect(r, 6, 6);
            p.setPen(QColor(0x10, 0x30, 0x70));
            const QString label = !title.isEmpty() ? title : world.text(id, QLatin1String(ax::description));
            p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, label);
        } else {
            p.setPen(QPen(QColor(0xe2, 0xe2, 0xe2), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(r);
        }
    }
    for (quint64 c : e->children) drawControl(p, world, c, focus, caret);
}

}  // namespace

QImage SimRenderer::render(const SimWorld &world, quint32 number, QSize pixels) {
    const SimWindow *w = world.window(number);
    if (!w || pixels.isEmpty()) return {};
    QImage image(pixels, QImage::Format_ARGB32);
    image.fill(Qt::black);
    const double ww = std::max(1.0, w->bounds.width());
    const double wh = std::max(1.0, w->bounds.height());
    const double s = std::min(pixels.width() / ww, pixels.height() / wh);

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.translate((pixels.width() - ww * s) / 2, (pixels.height() - wh * s) / 2);
    p.scale(s, s);
    QFont font = p.font();
    font.setPixelSize(13);
    p.setFont(font);

    p.fillRect(QRectF(0, 0, ww, wh), w->background);
    p.fillRect(QRectF(0, 0, ww, titleBarHeight), QColor(0xec, 0xec, 0xec));
    p.setPen(QColor(0x44, 0x44, 0x44));
    p.drawText(QRectF(80, 0, ww - 160, titleBarHeight), Qt::AlignCenter | Qt::TextSingleLine, w->title.value_or(QString()));
    const QColor lights[] = {QColor(0xff, 0x5f, 0x57), QColor(0xfe, 0xbc, 0x2e), QColor(0x28, 0xc8, 0x40)};
    for (int i = 0; i < 3; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(lights[i]);
        p.drawEllipse(QPointF(14 + 20 * i, titleBarHeight / 2), 6, 6);
    }

    if (const quint64 root = world.windowElement(number)) {
        const auto focus = world.focusedElement(w->pid);
        const bool caret = caretShown(world, *w);
        for (quint64 c : world.element(root)->children) drawControl(p, world, c, focus, caret);
    }
    p.end();
    if (w->noisy) {
        // Below the title bar, in the window's part of the image.
        const int left = std::max(0, int((pixels.width() - ww * s) / 2));
        const int top = std::max(0, int((pixels.height() - wh * s) / 2 + titleBarHeight * s));
        const int right = std::min(pixels.width(), int((pixels.width() + ww * s) / 2));
        const int bottom = std::min(pixels.height(), int((pixels.height() + wh * s) / 2));
        quint32 state = number * 2654435761u + 1;
        for (int y = top; y < bottom; ++y) {
            auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = left; x < right; ++x) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                row[x] = 0xff000000u | (state & 0xffffffu);
            }
        }
    }
    return image;
}

}  // namespace kd::sim
