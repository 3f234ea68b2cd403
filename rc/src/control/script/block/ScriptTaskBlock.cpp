/*
 * Reads a statement block and its nested tasks into a tree, then writes the tree as Lua, with each
 * class filling in the hooks of a common frame. A block's parameters are stored before its tasks
 * are parsed, because a child may copy speed, radius or coordinate values from its parent while
 * reading its own. Depth is counted from the parent, so the parent has to be set before a child is
 * parsed. Both walks ask the thread's stop probe before each nested block, and a stop leaves them
 * as an exception.
 */
#include "control/script/block/ScriptTaskBlock.h"

#include "control/script/block/BlockJsonText.h"
#include "control/script/block/LuaText.h"
#include "control/script/block/ScriptTaskBlockFactory.h"

namespace rc::control {

namespace {

// A missing member or one of another type leaves the target string as it was.
void readString(const rapidjson::Value& object, const char* key, std::string& into) {
    const auto it = object.FindMember(key);
    if (it != object.MemberEnd() && it->value.IsString()) into = blockjson::text(it->value);
}

// Accepts JSON true alone; 1 or "true" reads as false.
bool readTrue(const rapidjson::Value& object, const char* key) {
    const auto it = object.FindMember(key);
    return it != object.MemberEnd() && it->value.IsBool() && it->value.GetBool();
}

// The blocks that move in joint space take the parent's joint speed and
// acceleration; "DispMoveJ" writes the same joint move as "MoveJ2".
bool isJointMoveTag(const std::string& tag) {
    return tag == "MoveJ" || tag == "MoveJ2" || tag == "MoveJ_EAxis" || tag == "DispMoveJ";
}

std::string decimal(std::int32_t value) { return std::to_string(value); }

}  // namespace

bool isSafeTarget(const ScriptParam& target, const std::string& printed) {
    if (isGlobalVariableName(printed)) return target.namesValid();
    // namesValid() is true for every plain string, and such a string prints unchanged as code, so
    // its text gets a check of its own.
    if (target.type == ScriptParam::ParamString) return luatext::isTarget(target.text);
    return target.namesValid();
}

std::string globalTargetName(const ScriptParam& target, const std::string& printed) {
    if (isGlobalVariableName(printed)) return printed;
    if (target.type == ScriptParam::ParamGlobalVar && target.indexType == ScriptParam::IndexNone) return target.text;
    return {};
}

bool ScriptTaskBlock::wholeNumber(const std::string& key, std::int32_t& value) const {
    const auto param = getValue(key);
    if (param->type == ScriptParam::ParamInt) {
        value = param->intValue;
        return true;
    }
    const double d = param->doubleValue;
    // The range test has to come before the cast, because converting a double that does not fit 32
    // bits is undefined; written in this negated form it also turns away NaN. 2.0 casts to 2 and
    // compares equal, while 2.5 casts to 2, differs and is refused with the output untouched.
    if (param->type != ScriptParam::ParamDouble || !(d >= -2147483648.0 && d <= 2147483647.0) ||
        d != static_cast<double>(static_cast<std::int32_t>(d))) {
        return false;
    }
    value = static_cast<std::int32_t>(d);
    return true;
}

std::string ScriptTaskBlock::wholeArgument(const std::string& key, const char* missing) const {
    std::int32_t value = 0;
    if (wholeNumber(key, value)) return decimal(value);
    const std::string printed = quoted(key);
    // A text parameter that says nil comes back between quotes, so it is not taken for a missing
    // one. 3.0 has already left as 3, while 2.5 leaves here as 2.500000.
    return printed == "nil" ? std::string(missing) : printed;
}

IoAddress ScriptTaskBlock::ioAddress(const std::string& key) const {
    std::int32_t n = 0;
    if (!wholeNumber(key, n)) return {false, quoted(key)};
    // 101 becomes tool number 1 and 100 stays standard 100. Zero and negative numbers also go to
    // the standard function unchanged.
    if (n > kToolIoBase) return {true, decimal(n - kToolIoBase)};
    return {false, decimal(n)};
}

// Gives 0 for anything that is not a JSON integer, 2.0 included; wholeNumber is the reader that
// accepts such a real.
std::int32_t ScriptTaskBlock::integer(const std::string& key) const {
    const auto param = getValue(key);
    return param->type == ScriptParam::ParamInt ? param->intValue : 0;
}

bool ScriptTaskBlock::flag(const std::string& key) const {
    const auto param = getValue(key);
    return param->type == ScriptParam::ParamBool && param->boolValue;
}

std::string ScriptTaskBlock::commentId() const { return id.empty() ? std::string() : " " + luatext::comment(id); }

void ScriptTaskBlock::setLine(std::ostream& out, bool newline) const {
    if (id.empty()) return;
    out << "set_line_code(" << luatext::quote(id) << ")";
    if (newline) out << "\n";
}

thread_local BlockStop::Probe BlockStop::t_probe = nullptr;
thread_local void* BlockStop::t_owner = nullptr;

// The previous pair is saved before the body replaces it, so scopes can nest. The destructor puts
// it back, also when BlockTranslationStopped unwinds through the scope.
BlockStop::Scope::Scope(Probe probe, void* owner) : previousProbe(t_probe), previousOwner(t_owner) {
    t_probe = probe;
    t_owner = owner;
}

BlockStop::Scope::~Scope() {
    t_probe = previousProbe;
    t_owner = previousOwner;
}

void BlockStop::check() {
    if (t_probe != nullptr && t_probe(t_owner)) throw BlockTranslationStopped();
}

void ScriptTaskBlock::loopParse(std::ostream& out) {
    for (const auto& child : m_children) {
        BlockStop::check();
        child->toLua(out);
    }
}

void ScriptTaskBlock::toLua(std::ostream& out) {
    if (disabled) return;
    if (emitLineCode) setLine(out, true);

    const auto res = getValue("res");
    std::string target = res->toString();
    // Tested before the name check, so that a block without a result writes no comment about a
    // refused target.
    if (target == "nil" || target.empty()) {
        target.clear();
    } else if (!isSafeTarget(*res, target)) {
        out << "-- result of block" << commentId() << " not assigned: its target is not a Lua name\n";
        // A refused target drops the assignment alone; the statement itself is still written.
        target.clear();
    }
    // A target g_n gives set_value("g_n",<content>) and a target a[1] gives a[1]=<content>. The
    // parenthesis opened here is closed after the content hook, which is why the hook must not end
    // its own line.
    const bool global = isGlobalVariableName(target);
    if (global) {
        out << "set_value(" << luatext::quote(target) << ",";
    } else if (!target.empty()) {
        out << target << "=";
    }
    toLuaContentHook(out);
    out << (global ? ")\n" : "\n");
    loopParse(out);
    toLuaTailHook(out);
}

void ScriptTaskBlock::jsonParse(const rapidjson::Value& block) {
    if (!block.IsObject()) return;
    if (const auto parent = std::dynamic_pointer_cast<ScriptTaskBlock>(getParent())) {
        m_depth = parent->m_depth + 1;
        // Depth 200 is still accepted; a block at depth 201 throws. A block whose parent is not a
        // ScriptTaskBlock keeps depth 0.
        if (m_depth > kMaxBlockDepth) throw BlockNestingError();
    }
    readString(block, "id", id);
    // Has to be read before the parameters, since the tag decides which of the parent's speeds a
    // block takes.
    readString(block, "tag", tag);
    readString(block, "name", name);
    disabled = readTrue(block, "disabled");
    repeat = readTrue(block, "repeat");
    const auto params = block.FindMember("params");
    if (params != block.MemberEnd()) parseParamTable(params->value);
    // The hook finds the block's parameters in place but no children yet.
    jsonParseHook(block);
    const auto tasks = block.FindMember("tasks");
    if (tasks != block.MemberEnd() && tasks->value.IsArray()) parseTasks(tasks->value);
}

void ScriptTaskBlock::parseTasks(const rapidjson::Value& tasks) {
    std::shared_ptr<ScriptBlock> previous;
    for (const auto& element : tasks.GetArray()) {
        BlockStop::check();
        if (!element.IsObject()) continue;
        const auto tagMember = element.FindMember("tag");
        if (tagMember == element.MemberEnd() || !tagMember->value.IsString()) continue;
        auto child = ScriptTaskBlockFactory::createTaskBlock(blockjson::text(tagMember->value));
        if (!child) continue;
        // The parent is known before the child reads its parameters, so
        // that it can take some of them from this block.
        child->setParent(getSharedFromThis());
        child->jsonParse(element);
        appendChild(child, previous);
        previous = child;
    }
}

// Needs a parent. The parameter keeps its own name, so a "v" filled from "v_joint" is still found
// as "v". The parent has already resolved its own values, so a speed can pass down through several
// levels.
void ScriptTaskBlock::takeFromParent(ScriptParam& param, const std::string& parentKey) const {
    const auto from = getParent()->getValue(parentKey);
    if (from->type == ScriptParam::ParamDouble) {
        param.doubleValue = from->doubleValue;
    } else if (from->type == ScriptParam::ParamInt) {
        param.intValue = from->intValue;
    } else {
        param.text = from->text;
    }
    param.type = from->type;
}

void ScriptTaskBlock::parseParamTable(const rapidjson::Value& params) {
    if (!params.IsObject()) return;
    // The flags are read ahead of the loop, so their position among the members does not matter.
    useParentParam = readTrue(params, "use_parent_param");
    useParentCoord = readTrue(params, "use_parent_coord");
    useParentRad = readTrue(params, "use_parent_rad");
    // A module block has no parent: it keeps its own values.
    const auto parent = getParent();
    for (const auto& member : params.GetObject()) {
        const std::string key = blockjson::text(member.name);
        auto param = std::make_shared<ScriptParam>();
        param->name = key;
        // A value is taken only for a key the block lists itself, and the listed value is then
        // ignored. "v" comes from "v_joint" for a MoveJ and from "v" for a MoveL. If the parent
        // lacks it, the parameter prints nil, whereas "rad" falls back to the block's own value.
        if (parent && useParentParam && (key == "v" || key == "acc")) {
            const std::string parentKey = isJointMoveTag(tag) ? (key == "v" ? "v_joint" : "acc_joint") : key;
            takeFromParent(*param, parentKey);
        } else if (parent && useParentRad && key == "rad" && parent->getValue("rad")->toString() != "nil") {
            takeFromParent(*param, "rad");
        } else {
            param->readJson(member.value);
            // Replaces just the text, so the parameter stays a string; a "user" or "tcp" given as
            // anything but a string keeps its own value.
            if (parent && member.value.IsString() && useParentCoord && (key == "user" || key == "tcp")) {
                param->text = parent->getValue(key)->text;
            }
        }
        // When a key occurs twice, the later member replaces the earlier one.
        m_values[key] = param;
    }
}

}  // namespace rc::control
