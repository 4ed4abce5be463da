// The simulated desktop's journal: what is typed into its controls and every pasteboard
// change, one JSON line each, for tests that watch it from another process.

#include "platform/sim/SimDesktop.h"
#include "testkit/TempHome.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::sim;

// Builds a desktop from an inline scenario whose journal lies in a temporary home, types into the
// focused text area, clears the pasteboard, then reads the journal back as a watching process
// would. The checks lean on order: the typed value must be the second-last line and the clearing
// the last.
TEST(SimJournal, NotesTypedValuesAndPasteboardChanges) {
    test::TempHome home;
    const QString journal = home.path(QStringLiteral("journal.jsonl"));
    const SimScenario scenario = SimScenario::parse(QStringLiteral(R"({
        "journal": "%1",
        "pasteboard": [{"public.utf8-plain-text": "mine"}],
        "apps": [{"pid": 7, "name": "Editor", "active": true, "windows": [{"number": 70, "title": "Doc",
            "bounds": {"x": 0, "y": 0, "width": 400, "height": 300},
            "elements": [{"id": "body", "role": "AXTextArea", "value": "a", "focused": true,
                          "frame": {"x": 10, "y": 10, "width": 300, "height": 200}}]}]}]
    })").arg(journal).toUtf8());
    SimDesktop desktop(scenario);
    SimWorld &world = desktop.world();
    world.typeText(7, QStringLiteral("bc"));
    world.pasteboard().clear();

    QFile f(journal);
    // The desktop is still alive here, so each line has to reach the file as it happens, not when
    // the desktop is destroyed.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QList<QJsonObject> lines;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.isEmpty()) lines.append(QJsonDocument::fromJson(line).object());
    // Also keeps the size() - 2 index below in range.
    ASSERT_GE(lines.size(), 3);
    const QJsonObject typed = lines.at(lines.size() - 2);
    EXPECT_EQ(typed.value("event").toString(), QStringLiteral("value"));
    EXPECT_EQ(typed.value("element").toString(), QStringLiteral("body"));
    EXPECT_EQ(typed.value("window").toInt(), 70);
    // The journal carries the whole value after typing, not the keystrokes: "a" plus "bc" gives
    // "abc".
    EXPECT_EQ(typed.value("value").toString(), QStringLiteral("abc"));
    const QJsonObject cleared = lines.last();
    EXPECT_EQ(cleared.value("event").toString(), QStringLiteral("pasteboard"));
    EXPECT_EQ(cleared.value("types").toArray(), QJsonArray());
    bool sawMine = false;
    // The scenario's initial pasteboard is journalled too; it is searched for because its position
    // is not fixed here.
    for (const QJsonObject &l : lines)
        if (l.value("event") == QStringLiteral("pasteboard") && l.value("text") == QStringLiteral("mine")) sawMine = true;
    EXPECT_TRUE(sawMine);
}
