#pragma once
// The card that links Linear with a personal API key: two steps, a masked field for the
// key, a hint line that turns into the last error, and the buttons to Linear's settings
// page, to cancel and to connect. The key lives only in the field while the card is open
// and goes, exactly as typed, to the Model; it is never shown, logged or kept.

#include <QLineEdit>
#include <QWidget>

namespace kd {

class Label;
class Model;
class Pill;
class Wide;

class LinearSheet : public QWidget {
    Q_OBJECT
public:
    explicit LinearSheet(Model &m, QWidget *parent = nullptr);

    // The key field: masked, plain, on a dark rounded ground outlined amber after an error.
    class KeyField : public QLineEdit {
    public:
        explicit KeyField(QWidget *parent = nullptr);
        bool wrong() const { return wrong_; }
        void setWrong(bool on);
        QColor outline() const;
        QSize sizeHint() const override;

    protected:
        void paintEvent(QPaintEvent *event) override;

    private:
        bool wrong_ = false;
        QFont plain_;
        QFont packed_;
    };

    // Linear's page for personal API keys.
    static QString keysPage();

    Wide *card() const { return card_; }
    KeyField *field() const { return field_; }
    Label *hint() const { return hint_; }
    Pill *linearButton() const { return linear_; }
    Pill *cancelButton() const { return cancel_; }
    Pill *connectButton() const { return connect_; }

private:
    void redraw();
    void submit();

    Model &m_;
    KeyField *field_;
    Label *hint_;
    Pill *linear_;
    Pill *cancel_;
    Pill *connect_;
    Wide *card_;
};

}  // namespace kd
