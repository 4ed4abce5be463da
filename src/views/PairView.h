#pragma once
// The pairing card: the service's pairing link as a QR code beside two numbered steps,
// the minutes the link is still good for, and buttons for a fresh code and a copy of the
// link. Its hosts ask for the link; until the Model holds one the card shows a spinner.
//
// Its own clock ticks every 5 seconds while it is on screen, so the count moves between
// polls; the tick is the card's only state.

#include "views/FocusRinged.h"
#include "views/PairCountdown.h"

#include <QCoro/QCoroTask>
#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <stop_token>

namespace kd {

class Label;
class Model;
class Pill;
class QR;
class TaskHandle;

class PairView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelSide = 196;

    explicit PairView(Model &m, QWidget *parent = nullptr);
    ~PairView() override;

    // The button drawn over an expired code: a dark capsule with white text.
    class Dark : public FocusRinged<QAbstractButton> {
    public:
        explicit Dark(const QString &text, QWidget *parent = nullptr);
        QSize sizeHint() const override;
        QSize minimumSizeHint() const override { return sizeHint(); }

    protected:
        void paintEvent(QPaintEvent *event) override;

    private:
    };

    PairCountdown countdown() const { return countdown_; }
    qint64 tick() const { return tick_; }
    // The clock is running: the card is on screen.
    bool ticking() const { return bool(ticks_); }

    QWidget *panel() const { return panel_; }
    QR *code() const { return qr_; }
    QWidget *spinner() const { return spinner_; }
    Dark *darkButton() const { return dark_; }
    Label *titleLabel() const { return title_; }
    Label *detailLabel() const { return detail_; }
    QWidget *buttonRow() const { return buttons_; }
    Pill *renewButton() const { return renew_; }
    Pill *copyButton() const { return copy_; }

signals:
    // The card came on screen.
    void shown();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void redraw();
    void renew();
    void copyLink();
    QCoro::Task<> tickLoop(std::stop_token stop);

    Model &m_;
    qint64 tick_;
    PairCountdown countdown_;
    QString shownLink_;
    std::unique_ptr<TaskHandle> ticks_;
    QWidget *panel_;
    QR *qr_;
    QWidget *spinner_;
    Dark *dark_;
    Label *title_;
    Label *detail_;
    QWidget *buttons_;
    Pill *renew_;
    Pill *copy_;
};

}  // namespace kd
