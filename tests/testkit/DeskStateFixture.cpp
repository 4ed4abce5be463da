#include "testkit/DeskStateFixture.h"

#include "testkit/TempHome.h"

#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace kd::test {

QByteArray deskStateFixtureBytes() {
    QFile f(sourcePath(QStringLiteral("tests/fixtures/desk-state.json")));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(f.fileName());
    return f.readAll();
}

QJsonObject deskStateFixture() { return QJsonDocument::fromJson(deskStateFixtureBytes()).object(); }

}  // namespace kd::test
