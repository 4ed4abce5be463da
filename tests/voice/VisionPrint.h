#pragma once
// Readable gtest output for vision answers and cascade outcomes.

#include "voice/VoiceCascadeOutcome.h"
#include "voice/VoicePrint.h"
#include "voice/WindowVoiceVisionResponse.h"

#include <QJsonDocument>

#include <ostream>

namespace kd {

inline void PrintTo(const WindowVoiceVisionResponse &r, std::ostream *os) {
    try {
        *os << QJsonDocument(r.toJson()).toJson(QJsonDocument::Compact).toStdString();
    } catch (const EncodeError &) {
        *os << "response(" << voiceText(r.action) << ", unwritable)";
    }
}

inline void PrintTo(const VoiceCascadeOutcome &o, std::ostream *os) {
    if (auto *h = o.as<VoiceCascadeOutcome::HandledSubmitted>()) *os << "handledSubmitted(" << voiceText(h->summary) << ")";
    if (auto *p = o.as<VoiceCascadeOutcome::VisionPlan>()) {
        *os << "visionPlan(";
        PrintTo(p->plan.action, os);
        *os << ", " << voiceText(p->plan.summary) << ", " << p->plan.confidence << ", " << voiceText(p->plan.source) << ", ";
        PrintTo(p->rawResponse, os);
        *os << ", " << voiceText(p->providerName) << ")";
    }
    if (auto *r = o.as<VoiceCascadeOutcome::Refused>()) *os << "refused(" << voiceText(r->reason) << ")";
    if (auto *u = o.as<VoiceCascadeOutcome::Unavailable>()) *os << "unavailable(" << voiceText(u->reason) << ")";
    if (auto *f = o.as<VoiceCascadeOutcome::Failed>()) *os << "failed(" << voiceText(f->reason) << ")";
}

}  // namespace kd
