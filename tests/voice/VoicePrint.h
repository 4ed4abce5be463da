#pragma once
// Readable gtest output for the voice values.

#include "voice/VoiceIntent.h"
#include "voice/WindowVoiceParser.h"
#include "voice/WindowVoiceGroundingResult.h"

#include <QDebug>
#include <QString>

#include <optional>
#include <ostream>

namespace kd {

inline std::string voiceText(const QString &s) { return '"' + s.toStdString() + '"'; }
inline std::string voiceText(const std::optional<QString> &s) { return s ? voiceText(*s) : "none"; }
inline std::string voiceText(const std::optional<VoiceSpatialHint> &h) { return h ? rawValue(*h).toStdString() : "none"; }
inline std::string voiceText(const std::optional<double> &d) { return d ? std::to_string(*d) : "none"; }

inline void PrintTo(const VoiceIntent &i, std::ostream *os) {
    if (auto *s = i.as<VoiceIntent::Scroll>()) *os << "scroll(" << s->dx << ", " << s->dy << ", " << voiceText(s->summary) << ")";
    if (auto *k = i.as<VoiceIntent::Key>())
        *os << "key(" << voiceText(k->key) << ", [" << k->modifiers.join(',').toStdString() << "], " << voiceText(k->summary) << ")";
    if (auto *t = i.as<VoiceIntent::TypeText>())
        *os << "typeText(" << voiceText(t->targetField) << ", " << voiceText(t->text) << ", " << t->submitReturn << ", "
            << voiceText(t->spatial) << ")";
    if (auto *t = i.as<VoiceIntent::Tap>()) *os << "tap(" << voiceText(t->target) << ", " << voiceText(t->spatial) << ")";
}

inline void PrintTo(const WindowVoiceAction &a, std::ostream *os) {
    if (auto *t = a.as<WindowVoiceAction::Tap>()) *os << "tap(" << t->normX << ", " << t->normY << ", " << voiceText(t->label) << ")";
    if (auto *s = a.as<WindowVoiceAction::Scroll>())
        *os << "scroll(" << s->normX << ", " << s->normY << ", " << s->dx << ", " << s->dy << ", " << voiceText(s->summary) << ")";
    if (auto *k = a.as<WindowVoiceAction::Key>())
        *os << "key(" << voiceText(k->key) << ", [" << k->modifiers.join(',').toStdString() << "])";
    if (auto *t = a.as<WindowVoiceAction::TypeText>())
        *os << "typeText(" << voiceText(t->targetNormX) << ", " << voiceText(t->targetNormY) << ", " << voiceText(t->targetLabel)
            << ", " << voiceText(t->text) << ", " << t->submitReturn << ")";
}

inline void PrintTo(const WindowVoiceGroundingResult &r, std::ostream *os) {
    if (auto *p = r.plan()) {
        *os << "planned(";
        PrintTo(p->action, os);
        *os << ", " << voiceText(p->summary) << ", " << p->confidence << ", " << voiceText(p->source) << ")";
    }
    if (auto *f = r.as<WindowVoiceGroundingResult::Refused>()) *os << "refused(" << voiceText(f->reason) << ")";
    if (r.as<WindowVoiceGroundingResult::NoMatch>()) *os << "noMatch";
}

inline void PrintTo(const WindowVoiceParser::SubmitSplit &s, std::ostream *os) {
    *os << "(" << voiceText(s.text) << ", " << s.submit << ")";
}
inline void PrintTo(const WindowVoiceParser::FieldText &f, std::ostream *os) {
    *os << "(" << voiceText(f.field) << ", " << voiceText(f.text) << ", " << f.isSearch << ")";
}
inline void PrintTo(const WindowVoiceParser::SpatialSplit &s, std::ostream *os) {
    *os << "(" << voiceText(s.hint) << ", " << voiceText(s.rest) << ")";
}

}  // namespace kd
