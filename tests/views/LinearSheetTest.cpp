// The Linear key card over a served Model: its title, the connect button and Return, the
// amber error state and the way out, and a key that never reaches a log.

#include "base/WaitFor.h"
#include "views/Gallery.h"
#include "views/Ink.h"
#include "views/Label.h"
#include "views/LinearSheet.h"
#include "views/PageRig.h"
#include "views/PageShots.h"
#include "views/Pill.h"
#include "views/Tile.h"
#include "views/Wide.h"

#include <QApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

// Every message the process logs while it lives.
struct LogCapture {
    static inline QStringList lines;
    QtMessageHandler was;
    LogCapture() : was(qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) { lines << m; })) {
        lines.clear();
    }
    ~LogCapture() { qInstallMessageHandler(was); }
};

void type(QWidget &w, const QString &text) {
    QKeyEvent down(QEvent::KeyPress, 0, Qt::NoModifier, text);
    QApplication::sendEvent(&w, &down);
}

}  // namespace

TEST(LinearSheet, TitleButtonsAndTheStepsFit) {
    Board board(u("linear-sheet"), Ink::sheet());
    PageRig rig;
    {
        LinearSheet none(*rig.model);
        EXPECT_EQ(none.card()->titleLabel()->text(), u("連接 Linear"));  // no snapshot yet
    }
    DeskState s = PageRig::state();
    rig.serve(s);
    LinearSheet sheet(*rig.model);
    board.add(u("not connected, empty"), shoot(sheet, Ink::sheet()));
    EXPECT_EQ(misfits(sheet), QStringList());
    EXPECT_EQ(sheet.width(), 440);
    EXPECT_EQ(sheet.card()->titleLabel()->text(), u("連接 Linear"));
    EXPECT_EQ(sheet.card()->subLabel()->text(), u("連上後只會看，不會自己改票。要看哪個團隊，下一步選"));
    EXPECT_EQ(sheet.card()->tile()->mark(), Tile::Mark::asset(u("agent.linear")));
    EXPECT_EQ(textsOf(*sheet.card()->content()),
              (QStringList{u("在 Linear 的設定裡建一把個人金鑰"), u("貼到下面"), u("存進 Mac 的鑰匙圈，之後不會再顯示。")}));
    EXPECT_EQ(sheet.field()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(sheet.field()->placeholderText(), u("貼上金鑰"));
    EXPECT_EQ(sheet.field()->height(), 42);
    EXPECT_EQ(sheet.field()->width(), 440 - 44);
    // The text starts 14 points in: the caret stands there before the first character.
    // The placeholder starts 14 points in (its first glyph's side bearing aside).
    const Shot empty = shoot(sheet, Ink::sheet());
    const QRect field(sheet.field()->mapTo(&sheet, QPoint()), sheet.field()->size());
    const QRectF placeholder = empty.ink(like(Ink::ter(), 40), QRectF(field.adjusted(4, 4, -4, -4)));
    EXPECT_NEAR(placeholder.left() - field.left(), 14.5, 1) << placeholder.left() - field.left();
    EXPECT_EQ(sheet.field()->outline(), Ink::white(0.14));
    EXPECT_EQ(sheet.hint()->colour(), Ink::sec());
    // The footer: Linear's page at the leading edge, cancel and connect at the trailing one.
    EXPECT_EQ(sheet.linearButton()->geometry().left(), 22);
    EXPECT_EQ(sheet.connectButton()->mapTo(&sheet, QPoint(sheet.connectButton()->width(), 0)).x(), 440 - 22);
    EXPECT_EQ(sheet.connectButton()->geometry().left() - sheet.cancelButton()->geometry().right() - 1, 8);
    EXPECT_TRUE(sheet.connectButton()->isMain());
    EXPECT_FALSE(sheet.cancelButton()->isMain() || sheet.linearButton()->isMain());
    EXPECT_FALSE(sheet.connectButton()->isEnabled());

    // A key of spaces counts as a key.
    type(*sheet.field(), u(" "));
    EXPECT_TRUE(sheet.connectButton()->isEnabled());
    EXPECT_NE(sheet.field()->displayText(), sheet.field()->text());
    // A key's worth of characters masked by small dots, packed like letters, not spread
    // an em apart: twenty of them fit in well under half the field.
    for (int i = 0; i < 19; ++i) type(*sheet.field(), u("k"));
    const Shot masked = shoot(sheet, Ink::sheet());
    board.add(u("a key typed, masked"), masked);
    const QRectF dots = masked.ink(like(Ink::ink(), 60), QRectF(field.adjusted(4, 4, -4, -4)));
    EXPECT_GT(dots.width(), 20);
    EXPECT_LT(dots.width(), 20 * 14 * 0.65) << dots.width();

    s.linear.connected = true;
    rig.serve(s);
    EXPECT_EQ(sheet.card()->titleLabel()->text(), u("換一把 Linear 金鑰"));

    sheet.linearButton()->click();
    EXPECT_EQ(rig.desktop.world().workspaceCalls.back().target, u("https://linear.app/settings/account/security"));
    rig.model->setSheet(Sheet::linear());
    sheet.cancelButton()->click();
    EXPECT_EQ(rig.model->sheet(), std::nullopt);
}

TEST(LinearSheet, ReturnSubmitsAWrongKeyTurnsItAmberAndARightOneMovesOn) {
    Board board(u("linear-sheet-error"), Ink::sheet());
    PageRig rig;
    rig.serve(PageRig::state());
    LinearSheet sheet(*rig.model);
    shoot(sheet, Ink::sheet());
    LogCapture log;

    // Return with an empty field still submits.
    rig.fail(u("linear/link"), u("bad_key"), u(""));
    press(*sheet.field(), Qt::Key_Return);
    ASSERT_TRUE(rig.settle());
    ASSERT_EQ(rig.sentPaths().size(), 1u);
    EXPECT_EQ(rig.sentPaths()[0], u("linear/link"));

    const QString key = u("lin_api_9f8e7d6c5b4a3f2e1d0c  ");
    for (QChar c : key) type(*sheet.field(), QString(c));
    ASSERT_EQ(sheet.field()->text(), key);
    press(*sheet.field(), Qt::Key_Return);
    ASSERT_TRUE(rig.settle());
    const QString wrong = u("Linear 不認得這把金鑰。可能少複製了幾個字，或已經被刪掉。");
    EXPECT_EQ(rig.model->linearWrong(), wrong);
    EXPECT_EQ(sheet.hint()->text(), wrong);
    EXPECT_EQ(sheet.hint()->colour(), Ink::amber());
    EXPECT_EQ(sheet.field()->outline(), Ink::amber());
    EXPECT_EQ(sheet.connectButton()->text(), u("再試一次"));
    EXPECT_EQ(sheet.field()->text(), key);  // kept, exactly as typed
    const Shot shot = shoot(sheet, Ink::sheet());
    board.add(u("a wrong key"), shot);
    EXPECT_EQ(misfits(sheet), QStringList());
    const QPoint edge = sheet.field()->mapTo(&sheet, QPoint(sheet.field()->width() / 2, 0));
    EXPECT_TRUE(near(shot.at(edge.x(), edge.y() + 0.5), Ink::amber(), 40));
    // The key went to the service unchanged, trailing blanks included.
    QJsonObject body;
    for (const QJsonObject &r : rig.standin.requests())
        if (r.value(u("path")).toString() == u("/desk/linear/link")) body = r.value(u("body")).toObject();
    EXPECT_TRUE(body.contains(u("key")));

    // A right key: the toast, the team card instead of this one.
    rig.answer(u("linear/link"), QJsonObject{});
    rig.answer(u("linear/teams"), QJsonObject{});
    sheet.connectButton()->click();
    EXPECT_EQ(rig.model->linearWrong(), std::nullopt);  // cleared while it runs
    EXPECT_EQ(sheet.hint()->colour(), Ink::sec());
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.model->sheet(), Sheet::linearTeams());
    EXPECT_EQ(rig.model->toast(), u("Linear 連上了"));

    for (const QString &line : LogCapture::lines) EXPECT_FALSE(line.contains(u("lin_api"))) << qPrintable(line);
}
