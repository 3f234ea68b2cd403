#include "control/filesystem/SNSetting.h"

#include <cstdlib>
#include <ctime>

#include "control/filesystem/FsDetail.h"
#include "control/filesystem/JsonUtil.h"

namespace rc::control {

using jsonutil::addString;
using jsonutil::member;
using jsonutil::uncheckedText;

// Ten digits and twice 26 letters make 62 characters; modifyFileCode uses that number as its
// modulus, so both must change together.
const char SNSetting::kCodeAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

SNSetting::SNSetting() = default;

void SNSetting::toDom(rapidjson::Document& doc) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    doc.SetObject();
    auto& a = doc.GetAllocator();
    addString(doc, "series", series_, a);
    addString(doc, "type", type_, a);
    addString(doc, "ext", ext_, a);
    addString(doc, "sn", sn_, a);
    addString(doc, "file_code", file_code_, a);
}

void SNSetting::fromDom(rapidjson::Document& doc) {
    const rapidjson::Value* type = member(doc, "type");
    const rapidjson::Value* sn = member(doc, "sn");
    const rapidjson::Value* code = member(doc, "file_code");
    const rapidjson::Value* series = member(doc, "series");
    const rapidjson::Value* ext = member(doc, "ext");
    // Only type and sn are required; the others may be absent but must be strings when present.
    // Everything is checked before the first assignment, so a refused document leaves the stored
    // texts unchanged.
    const bool valid = type && type->IsString() && sn && sn->IsString() && (!code || code->IsString()) &&
                       (!series || series->IsString()) && (!ext || ext->IsString());
    if (!valid) {
        const std::string name = fsdetail::lastOf(getPath());
        fsdetail::throwFileError(2823, "File parse error",
                                 fsdetail::tr("parse ") + name + fsdetail::tr(" file fail"));
    }
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    type_ = uncheckedText(*type);
    sn_ = uncheckedText(*sn);
    // An absent file_code keeps the current code, whereas an absent series or ext is reset to
    // empty.
    if (code) file_code_ = uncheckedText(*code);
    series_ = series ? uncheckedText(*series) : std::string();
    ext_ = ext ? uncheckedText(*ext) : std::string();
}

// The getters return by value, so the copy is made while the lock is held.
#define SN_GUARD std::lock_guard<std::recursive_mutex> lock(domMutex())
std::string SNSetting::type() const { SN_GUARD; return type_; }
void SNSetting::setType(const std::string& v) { SN_GUARD; type_ = v; }
std::string SNSetting::series() const { SN_GUARD; return series_; }
void SNSetting::setSeries(const std::string& v) { SN_GUARD; series_ = v; }
std::string SNSetting::sn() const { SN_GUARD; return sn_; }
void SNSetting::setSn(const std::string& v) { SN_GUARD; sn_ = v; }
std::string SNSetting::fileCode() const { SN_GUARD; return file_code_; }
void SNSetting::setFileCode(const std::string& v) { SN_GUARD; file_code_ = v; }
std::string SNSetting::ext() const { SN_GUARD; return ext_; }

std::string SNSetting::getConfigName() const {
    SN_GUARD;
    // Type "A" with series "B" gives "A-B"; without a series there is no trailing dash.
    return series_.empty() ? type_ : type_ + "-" + series_;
}

void SNSetting::modifyFileCode() {
    SN_GUARD;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    file_code_.clear();
    for (int i = 0; i < 10; ++i) file_code_.push_back(kCodeAlphabet[std::rand() % 62]);
}
#undef SN_GUARD

}  // namespace rc::control
