// libFuzzer harness of the readers of outside JSON beside the task header
// and the documents: the shared parser itself (on success the tree it built
// nests no deeper than its bound, and writes out as JSON that reads back
// to the same text, as a recipe text is embedded in its reply), the
// program, hook and sync set-up tasks' request readers (the input as a
// whole request, and as the "req" of each), and the block program
// translator (the input as a ".jspf" file). Refusal is std::logic_error for
// the readers; the translator always writes a script. Any other escape, a
// sanitizer report or a broken invariant is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/JsonParse.h"
#include "control/base/FileSystemSync.h"
#include "control/filesystem/FileSystem.h"
#include "control/program/ProgramControlTasks.h"
#include "control/script/block/BlockProgram.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/sync/SetSyncMoveTask.h"

namespace {

namespace fs = std::filesystem;

std::string g_dir;  // private folder of the block program file, removed at exit

// The script written per input is thrown away: a system-wide flush after
// each would only measure the machine's disk.
void skipFileSystemSync() {}

// In memory where the machine has it.
std::string scratchPattern(const char* name) {
    const char* base = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    return std::string(base) + "/" + name + "-XXXXXX";
}

const char* const kReaders[] = {"runProg",      "stepRunProg",   "setBreakpoint", "setCompilerDebugMode",
                                "addHookFun",   "removeHookFun", "stopHookFun",   "changeHandleEvent",
                                "setSyncMove"};

// The deepest open container of the tree, walked without recursion.
unsigned depthOf(const rapidjson::Value& root) {
    std::vector<std::pair<const rapidjson::Value*, unsigned>> open{{&root, 0u}};
    unsigned deepest = 0;
    while (!open.empty()) {
        const auto [value, above] = open.back();
        open.pop_back();
        if (value->IsArray()) {
            deepest = std::max(deepest, above + 1);
            for (const auto& v : value->GetArray()) open.emplace_back(&v, above + 1);
        } else if (value->IsObject()) {
            deepest = std::max(deepest, above + 1);
            for (const auto& m : value->GetObject()) open.emplace_back(&m.value, above + 1);
        }
    }
    return deepest;
}

std::string written(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

void readAs(const char* name, const std::string& text) {
    std::shared_ptr<rc::control::Task> task = rc::control::TaskBeanFactory::createTaskByName(name);
    if (!task) std::abort();
    try {
        task->fromString(text);
    } catch (const std::logic_error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("BRIX_SIMULATION", "1", 1);
    std::string pattern = scratchPattern("brix-fuzz-json");
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    g_dir = pattern;
    rc::control::setFileSystemSyncForTest(&skipFileSystemSync);
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(g_dir, ignored);
    });
    rc::control::FileSystem::getInstance()->setParentPath(g_dir);
    rc::control::registerProgramTasks();
    rc::control::TaskBeanFactory::registerTask<rc::control::SetSyncMoveTask>("setSyncMove");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    rapidjson::Document doc;
    if (v::common::parseJson(doc, text.data(), text.size())) {
        if (depthOf(doc) > v::common::kJsonMaxDepth) std::abort();
        const std::string first = written(doc);
        rapidjson::Document again;
        if (!v::common::parseJson(again, first.data(), first.size()) || written(again) != first) std::abort();
    }

    for (const char* name : kReaders) {
        readAs(name, text);
        readAs(name, std::string(R"({"task":")") + name + R"(","id":1,"req":)" + text + "}");
    }

    {
        std::ofstream out(g_dir + "/p.jspf", std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) std::abort();
    }
    std::vector<std::string> names;
    rc::control::BlockTranslation outcome = rc::control::BlockTranslation::Translated;
    if (rc::control::json2Lua(g_dir + "/p.jspf", false, names, nullptr, &outcome).empty()) std::abort();
    return 0;
}
