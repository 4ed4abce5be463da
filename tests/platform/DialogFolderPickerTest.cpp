// Qt's folder dialog: the first of its ends answers the request; it starts in the home
// folder, shows Qt's own texts in Chinese once the hub loaded Qt's translations, and a
// cancel closes it with no folder.

#include "base/WaitFor.h"
#include "platform/linux/DialogFolderPicker.h"
#include "platform/linux/QtTranslations.h"
#include "testkit/TempHome.h"

#include <QApplication>
#include <QDir>
#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTranslator>

#include <gtest/gtest.h>

using namespace kd;

namespace {

QCoro::Task<> choose(DialogFolderPicker &picker, std::optional<std::optional<QString>> &out) {
    std::optional<QString> got = co_await picker.chooseFolder({QStringLiteral("挑這個"), QString()});
    out = got;
}

QFileDialog *openDialog() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible()) return d;
    return nullptr;
}

// Whether `text` has a Han character: Qt's Traditional Chinese, not its English.
bool chinese(const QString &text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

}  // namespace

// A dialog can end more than once (every done() says so); ends that land in one turn of
// the event loop answer the request once, with the first, and touch nothing freed.
TEST(DialogFolderPicker, TheFirstOfTwoEndsInOneTurnAnswers) {
    struct Case {
        const char *name;
        int first, second;
        bool chosen;
    };
    const Case cases[] = {
        {"chosen, then cancelled", QDialog::Accepted, QDialog::Rejected, true},
        {"cancelled, then chosen", QDialog::Rejected, QDialog::Accepted, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        const QString folder = home.path(QStringLiteral("code"));
        ASSERT_TRUE(QDir().mkpath(folder));
        DialogFolderPicker picker;
        std::optional<std::optional<QString>> got;
        auto task = choose(picker, got);
        QFileDialog *dialog = openDialog();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("挑這個"));
        dialog->setDirectory(folder);
        ASSERT_FALSE(dialog->selectedFiles().isEmpty());
        const QString shown = dialog->selectedFiles().constFirst();
        QDialog *asDialog = dialog;  // done() is public on QDialog
        asDialog->done(c.first);
        asDialog->done(c.second);
        ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
        EXPECT_EQ(*got, c.chosen ? std::optional<QString>(shown) : std::nullopt);
        // The dialog goes once answered; nothing of the request is left to wake.
        ASSERT_TRUE(waitUntil([&] { return openDialog() == nullptr; }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

TEST(DialogFolderPicker, StartsAtHomeInQtsOwnChineseAndEndsWhenCancelled) {
    test::TempHome home;
    QTranslator *zh = QtTranslations::install();
    ASSERT_TRUE(zh) << "qt6-translations-l10n is not installed";
    DialogFolderPicker picker;
    std::optional<std::optional<QString>> got;
    auto task = choose(picker, got);
    QFileDialog *dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath().toStdString(), QDir(QDir::homePath()).canonicalPath().toStdString());
    EXPECT_TRUE(QDir::homePath().startsWith(home.root()));
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));

    // Every label and button Qt put on it, and the menus of its name field and of a text
    // box, read in Chinese.
    QStringList english;
    for (const QLabel *l : dialog->findChildren<QLabel *>())
        if (l->isVisibleTo(dialog) && !l->text().isEmpty() && !chinese(l->text())) english << l->text();
    for (const QAbstractButton *b : dialog->findChildren<QAbstractButton *>()) {
        if (!b->isVisibleTo(dialog)) continue;
        for (const QString &t : {b->text(), b->toolTip()})
            if (!t.isEmpty() && !chinese(t)) english << t;
    }
    auto *name = dialog->findChild<QLineEdit *>();
    ASSERT_TRUE(name);
    QPlainTextEdit message;  // as the AI-failure card's message box
    message.setReadOnly(true);
    message.setPlainText(QStringLiteral("error: 429"));
    for (QMenu *menu : {name->createStandardContextMenu(), message.createStandardContextMenu()}) {
        for (const QAction *a : menu->actions())
            if (!a->isSeparator() && !chinese(a->text())) english << a->text();
        delete menu;
    }
    EXPECT_EQ(english.join(QStringLiteral(" | ")).toStdString(), "");

    picker.cancel();
    ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
    EXPECT_EQ(*got, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return openDialog() == nullptr; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::removeTranslator(zh);
    delete zh;
}
