#pragma once
#include <string>

namespace v {
namespace common {

// An object's identifier text. Generated at construction in the 36-character
// form of the system UUID library; setUUID stores any text unchanged, so an
// identifier read back from a document need not have that form.
class UUID {
public:
    UUID();

    static std::string genUUID();

    // The flag is accepted for callers that pass one; it does not change the outcome.
    void setUUID(const std::string& uuid, const bool& flag = false);
    const std::string& getUUID() const { return uuid; }

protected:
    std::string uuid;
};

}  // namespace common
}  // namespace v
