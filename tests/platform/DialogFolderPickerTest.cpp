// The folder chooser on the desktop: a Qt file dialog whose first end answers the request.

#include "base/WaitFor.h"
#include "platform/linux/DialogFolderPicker.h"
#include "testkit/TempHome.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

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
