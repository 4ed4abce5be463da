#pragma once
// tests/fixtures/desk-state.json, the full state snapshot the tests start from.

#include <QByteArray>
#include <QJsonObject>

namespace kd::test {

QByteArray deskStateFixtureBytes();
QJsonObject deskStateFixture();

}  // namespace kd::test
