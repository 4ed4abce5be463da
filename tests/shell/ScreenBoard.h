#pragma once
// Shots grabbed from an X server, gathered on one board and saved as
// build/gallery/<name>.png when the board goes: in rows of `columns`, each under its
// caption, small ones enlarged so that they can be reviewed by eye.

#include <QImage>
#include <QList>
#include <QString>

namespace kd::test {

class ScreenBoard {
public:
    ScreenBoard(QString name, int columns = 1);
    ~ScreenBoard();
    ScreenBoard(const ScreenBoard &) = delete;
    ScreenBoard &operator=(const ScreenBoard &) = delete;

    void add(const QString &caption, const QImage &shot);
    QString path() const;

private:
    QString name_;
    int columns_;
    QList<std::pair<QString, QImage>> shots_;
};

}  // namespace kd::test
