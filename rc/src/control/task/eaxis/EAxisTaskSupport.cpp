/*
 * Looks up axes on the global bus and turns errors and name lists into task results. A list
 * travels as JSON text: answerNames writes it into the task's string and ends the task, and
 * namesReply later puts that text into the reply unparsed.
 */
#include "control/task/eaxis/EAxisTaskSupport.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/EAxisControl.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/task/Task.h"
#include "control/task/TaskReplyWriter.h"

namespace rc::control::eaxistask {

using v::busdevice::EAxisControl;

std::vector<EAxisControl*> busAxes() {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    return bus == nullptr ? std::vector<EAxisControl*>{} : bus->eaxis_controls;
}

EAxisControl* findAxis(const std::string& name) {
    // Null entries are passed over, and the comparison is case-sensitive: "Track" does not find
    // "track".
    for (EAxisControl* axis : busAxes())
        if (axis != nullptr && axis->getName() == name) return axis;
    return nullptr;
}

void raise(Task& task, const char* message, const char* detail) {
    const std::string title = LanguageTable::translate(message);
    const std::string text = LanguageTable::translate(detail);
    task.setErrorCode(RCError(0, 0, 0, title.c_str(), text.c_str(), RCError::PAUSE, true, false, "", 0, false).reason());
}

void answerNames(Task& task, const std::vector<std::string>& names, std::string& list) {
    // Cleared first, so a failed run cannot leave an earlier list for the reply.
    list.clear();
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    bool ok = w.StartArray();
    // The explicit size keeps a name with an embedded zero byte whole.
    for (const std::string& n : names) ok = ok && w.String(n.c_str(), static_cast<rapidjson::SizeType>(n.size()));
    ok = ok && w.EndArray();
    if (!ok) {
        raise(task, "Get eaxis list error", "Eaxis list parse error");
        task.setToEnd(Task::Error);
        return;
    }
    list.assign(buffer.GetString(), buffer.GetSize());
    task.setToEnd(Task::Finished);
}

std::string namesReply(const Task& task, const char* key, const std::string& list) {
    TaskReplyWriter reply(task, task.getTaskState() == Task::Finished);
    reply.w.Key(key);
    // The conditional yields a temporary string, which this reference keeps alive until the
    // function returns.
    const std::string& text = list.empty() ? std::string("[]") : list;
    // RawValue inserts the text unquoted, so `list` must already be valid JSON.
    reply.w.RawValue(text.c_str(), text.size(), rapidjson::kArrayType);
    return reply.finish();
}

}  // namespace rc::control::eaxistask
