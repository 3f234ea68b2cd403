#include "common/UUID.h"

#include <uuid/uuid.h>

namespace v {
namespace common {

UUID::UUID() : uuid(genUUID()) {}

std::string UUID::genUUID() {
    uuid_t raw;
    uuid_generate(raw);
    char text[37];
    uuid_unparse(raw, text);
    return std::string(text);
}

void UUID::setUUID(const std::string& text, const bool& /*flag*/) { uuid = text; }

}  // namespace common
}  // namespace v
