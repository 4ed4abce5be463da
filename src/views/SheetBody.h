#pragma once
// The card for one Sheet case, as the sheet host shows it. It keeps no state of its own:
// a card that reads the Model is built afresh whenever what it shows changes, and the add,
// AI-failure, Linear-key and pairing cards follow the Model themselves. Every button is a
// Model operation; the ones that only dismiss set Model.sheet to none.

#include "core/Sheet.h"

#include <QStringList>
#include <QWidget>

class QVBoxLayout;

namespace kd {

class Model;
class Pill;

class SheetBody : public QWidget {
    Q_OBJECT
public:
    SheetBody(Model &m, Sheet sheet, QWidget *parent = nullptr);

    const Sheet &sheet() const { return sheet_; }
    // The card on screen; null when the case draws none (a project no longer listed).
    QWidget *card() const { return card_; }

    // The shared "取消": a plain pill that closes the card.
    static Pill *cancel(Model &m);
    // Instructions as numbered steps, 12 points apart, across the card's width.
    static QWidget *steps(const QStringList &texts);
    // One box of the GitHub card: a heading over a list of lines.
    static QWidget *does(const QString &heading, const QString &list);

signals:
    // A fresh card replaced the one on screen.
    void redrawn();

private:
    QWidget *make();
    void redraw();

    Model &m_;
    Sheet sheet_;
    QVBoxLayout *stack_;
    QWidget *card_ = nullptr;
};

}  // namespace kd
