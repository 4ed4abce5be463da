#include "voice/HubAgentPreferences.h"

#include "base/Text.h"

#include <QFile>
#include <QFileInfo>

namespace kd {
namespace {

// The file as this reader sees it; everything else in it is ignored.
struct AgentsBlock {
    std::optional<HubAgentPreference> antigravity;
    std::optional<HubAgentPreference> claude;
    static auto jsonFields() {
        return std::make_tuple(json::field("antigravity", &AgentsBlock::antigravity),
                               json::field("claude", &AgentsBlock::claude));
    }
};

struct PartialHubConfig {
    std::optional<AgentsBlock> agents;
    static auto jsonFields() { return std::make_tuple(json::field("agents", &PartialHubConfig::agents)); }
};

constexpr qint64 largestConfig = 4 * 1024 * 1024;

}  // namespace

HubAgentPreferences HubAgentPreferences::load(const std::optional<QString> &dataDir) {
    if (!dataDir || dataDir->isEmpty()) return {};
    const QString path = *dataDir + QStringLiteral("/config.json");
    // A FIFO or a folder in its place must not hang or confuse the read.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > largestConfig) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    try {
        const auto config = json::parse<PartialHubConfig>(file.readAll());
        if (!config.agents) return {};
        return {config.agents->antigravity, config.agents->claude};
    } catch (const DecodeError &) {
        return {};
    }
}

QStringList HubAgentPreferences::splitArgv(const QString &commandLine) {
    QStringList words;
    QString word;
    QChar quote;  // null when outside quotes
    bool escaped = false;
    const QString backslash = QStringLiteral("\\");
    for (const QString &ch : text::graphemes(commandLine)) {
        if (escaped) {
            word += ch;
            escaped = false;
        } else if (ch == backslash && quote != QLatin1Char('\'')) {
            escaped = true;
        } else if (!quote.isNull()) {
            if (ch.size() == 1 && ch[0] == quote)
                quote = QChar();
            else
                word += ch;
        } else if (ch == QLatin1String("\"") || ch == QLatin1String("'")) {
            quote = ch[0];
        } else if (text::isWhitespaceOrNewline(ch.toUcs4().value(0))) {
            if (!word.isEmpty()) words << word;
            word.clear();
        } else {
            word += ch;
        }
    }
    if (escaped) word += backslash;
    if (!word.isEmpty()) words << word;
    return words;
}

}  // namespace kd
