#include "control/filesystem/SystemHardware.h"

#include "control/filesystem/FsDetail.h"
#include "control/filesystem/JsonUtil.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace rc::control {

using jsonutil::addString;
using jsonutil::member;
using jsonutil::uncheckedText;

namespace {

struct Invalid {};

const rapidjson::Value& object(const rapidjson::Value& obj, const char* key) {
    const rapidjson::Value* v = member(obj, key);
    if (!v || !v->IsObject()) throw Invalid{};
    return *v;
}

std::string text(const rapidjson::Value& obj, const char* key) {
    const rapidjson::Value* v = member(obj, key);
    if (!v || !v->IsString()) throw Invalid{};
    return uncheckedText(*v);
}

bool flag(const rapidjson::Value& obj, const char* key, bool absent) {
    const rapidjson::Value* v = member(obj, key);
    return v ? v->IsTrue() : absent;
}

void addPort(rapidjson::Document& doc, const char* key, const IndustrialBusConfig& port,
             rapidjson::Document::AllocatorType& a) {
    rapidjson::Value o(rapidjson::kObjectType);
    addString(o, "physical", port.physical, a);
    o.AddMember("enable", port.enable, a);
    doc.AddMember(rapidjson::StringRef(key), o, a);
}

}  // namespace

#define HW_GUARD std::lock_guard<std::recursive_mutex> lock(domMutex())

SystemHardware::SystemHardware() { setPrivateFile(true); }

void SystemHardware::toDom(rapidjson::Document& doc) {
    HW_GUARD;
    doc.SetObject();
    auto& a = doc.GetAllocator();
    rapidjson::Value w(rapidjson::kObjectType);
    addString(w, "name", c_.wifi.name, a);
    addString(w, "password", c_.wifi.password, a);
    addString(w, "physical", c_.wifi.physical, a);
    w.AddMember("channel", c_.wifi.channel, a);
    doc.AddMember("wifi", w, a);

    rapidjson::Value list(rapidjson::kArrayType);
    for (const NetIP& n : c_.net_list) {
        rapidjson::Value e(rapidjson::kObjectType);
        addString(e, "name", n.name, a);
        e.AddMember("dhcp", n.dhcp, a);
        addString(e, "ip", n.ip, a);
        addString(e, "mask", n.mask, a);
        addString(e, "gateway", n.gateway, a);
        addString(e, "physical", n.physical, a);
        list.PushBack(e, a);
    }
    doc.AddMember("net_list", list, a);
    addPort(doc, "profinet", c_.profinet, a);
    addPort(doc, "ethernet", c_.ethernet, a);
    addString(doc, "power_serial", c_.power_serial, a);
    addString(doc, "teach_pendant_serial", c_.teach_pendant_serial, a);
}

void SystemHardware::fromDom(rapidjson::Document& doc) {
    Content next;
    try {
        if (!doc.IsObject()) throw Invalid{};
        const rapidjson::Value& w = object(doc, "wifi");
        next.wifi.name = text(w, "name");
        next.wifi.password = text(w, "password");
        next.wifi.physical = text(w, "physical");
        const rapidjson::Value* ch = member(w, "channel");
        next.wifi.channel = (ch && ch->IsInt()) ? ch->GetInt() : 0;

        if (const rapidjson::Value* list = member(doc, "net_list")) {
            if (!list->IsArray()) throw Invalid{};
            for (const rapidjson::Value& e : list->GetArray()) {
                NetIP n;
                n.name = text(e, "name");
                n.dhcp = flag(e, "dhcp", false);
                n.ip = text(e, "ip");
                n.mask = text(e, "mask");
                n.gateway = text(e, "gateway");
                n.physical = text(e, "physical");
                next.net_list.push_back(std::move(n));
            }
        }
        const rapidjson::Value& pn = object(doc, "profinet");
        next.profinet.physical = text(pn, "physical");
        next.profinet.enable = flag(pn, "enable", true);
        if (const rapidjson::Value* en = member(doc, "ethernet")) {
            if (!en->IsObject()) throw Invalid{};
            next.ethernet.physical = text(*en, "physical");
            next.ethernet.enable = flag(*en, "enable", false);
        }
        next.power_serial = text(doc, "power_serial");
        next.teach_pendant_serial = text(doc, "teach_pendant_serial");
    } catch (const Invalid&) {
        fsdetail::throwFileError(2823, "File parse error",
                                 fsdetail::tr("parse ") + fsdetail::lastOf(getPath()) + fsdetail::tr(" file fail"));
    }
    HW_GUARD;
    c_ = std::move(next);
}

std::string SystemHardware::toString() {
    rapidjson::Document doc;
    toDom(doc);
    auto w = doc.FindMember("wifi");
    auto pw = w->value.FindMember("password");
    if (pw->value.GetStringLength() > 0) pw->value.SetString(rapidjson::StringRef("********"));
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
    doc.Accept(writer);
    return std::string(buf.GetString(), buf.GetSize());
}

int SystemHardware::getNetworkSize() const { HW_GUARD; return static_cast<int>(c_.net_list.size()); }

void SystemHardware::getNetworkList(std::vector<NetIP>& out) const {
    HW_GUARD;
    out = c_.net_list;
}

int SystemHardware::getNetworkConfigList(std::vector<NetIP>& out) const {
    getNetworkList(out);
    for (NetIP& net : out) {
        const int result = SystemSetting::readLiveAddress(net);
        if (result != 0) return result;
    }
    return 0;
}

int SystemHardware::getNetworkConfig(std::string name, NetIP& out) const {
    HW_GUARD;
    for (const NetIP& n : c_.net_list) {
        if (n.name == name) {
            out = n;
            return 0;
        }
    }
    return -1;
}

void SystemHardware::setNetIPConfig(const NetIP& in) {
    HW_GUARD;
    for (NetIP& n : c_.net_list) {
        if (n.name != in.name) continue;
        n.dhcp = in.dhcp;
        n.ip = in.ip;
        n.mask = in.mask;
        n.gateway = in.gateway;
    }
}

void SystemHardware::setWifiConfig(const ConfiWifi& wifi) {
    HW_GUARD;
    c_.wifi.name = wifi.name;
    c_.wifi.password = wifi.password;
}

ConfiWifi SystemHardware::getWifiConfig() const { HW_GUARD; return c_.wifi; }

std::string SystemHardware::getBusPhysical(int bus) const {
    HW_GUARD;
    return bus == 0 ? c_.profinet.physical : bus == 1 ? c_.ethernet.physical : std::string();
}

void SystemHardware::setBusPhysical(int bus, std::string name) {
    HW_GUARD;
    if (bus == 0) c_.profinet.physical = std::move(name);
    else if (bus == 1) c_.ethernet.physical = std::move(name);
}

void SystemHardware::enableIndustrialBus(int bus, bool enable) {
    HW_GUARD;
    if (bus == 0) c_.profinet.enable = enable;
    else if (bus == 1) c_.ethernet.enable = enable;
}

IndustrialBusConfig SystemHardware::getIndustriaBusConfig(int bus) const {
    HW_GUARD;
    return bus == 0 ? c_.profinet : bus == 1 ? c_.ethernet : IndustrialBusConfig{};
}

std::string SystemHardware::getPowerSerial() const { HW_GUARD; return c_.power_serial; }
std::string SystemHardware::getTeachSerial() const { HW_GUARD; return c_.teach_pendant_serial; }

#undef HW_GUARD

}  // namespace rc::control
