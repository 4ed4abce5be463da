// launchd's job file as the service control reads it: the property-list reader and the
// string list it takes ProgramArguments with.
#include "base/PropertyList.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto value = kd::PropertyList::parse(bytes);
    if (!value) return 0;
    if (value->typeId() == QMetaType::QVariantMap)
        (void)kd::PropertyList::stringList(value->toMap().value(QStringLiteral("ProgramArguments")));
    else
        (void)kd::PropertyList::stringList(*value);
    return 0;
}
