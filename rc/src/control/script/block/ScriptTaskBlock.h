#pragma once
// The common base of every statement block of a block program. It reads one
// block object (identity, flags, parameters, nested blocks), takes some
// parameters from the parent block when the block asks for it, and writes
// the block's Lua text inside a fixed frame:
//   line marker, result assignment, content hook, line end, children, tail hook.
// Block classes supply only the two hooks.
//
// Names and texts from the document reach the text escaped (the line marker
// id, a "g_" result name) or checked (a result target must be a Lua name
// with an optional index, else a comment line says so and no assignment is
// written).
//
// Built, written and released by the one thread that runs a translation.
#include <stdexcept>
#include <string>

#include "control/script/block/ScriptBlock.h"

namespace rc::control {

// Nested "tasks" deeper than kMaxBlockDepth end the translation: the tree is
// walked recursively while it is parsed, written and released.
constexpr int kMaxBlockDepth = 200;
class BlockNestingError : public std::runtime_error {
public:
    BlockNestingError() : std::runtime_error("block program nested too deep") {}
};

// A translation its caller asks to stop ends before the next block it would
// parse or write (BlockStop::check throws this), so that a stop does not
// wait for the whole tree of a large program.
class BlockTranslationStopped : public std::runtime_error {
public:
    BlockTranslationStopped() : std::runtime_error("block program translation stopped") {}
};

// The stop probe of the translations on this thread, held while a Scope
// lives; none: never stopped.
class BlockStop {
public:
    using Probe = bool (*)(void* owner);
    class Scope {
    public:
        Scope(Probe probe, void* owner);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Probe previousProbe;
        void* previousOwner;
    };
    // Throws BlockTranslationStopped when the probe asks to stop.
    static void check();

private:
    static thread_local Probe t_probe;
    static thread_local void* t_owner;
};

// The Set, Wait and If blocks number standard digital I/O 1 to 100 and the
// tool board's from 101 (101 is tool I/O 1); numbers above this one address
// the tool board.
constexpr std::int32_t kToolIoBase = 100;

// Where an I/O block's number points: the tool board or the standard I/O,
// and the number as written into the call. A number that cannot be placed
// (2.5, a variable, a missing one, a text) goes to the standard function as
// the block holds it, so that the function refuses it when the program runs
// instead of addressing I/O 0; a text goes as a string literal, never as
// code.
struct IoAddress {
    bool tool;
    std::string number;
};

class ScriptTaskBlock : public ScriptBlock {
public:
    explicit ScriptTaskBlock(bool emitLineCode) : emitLineCode(emitLineCode) {}

    // The frame: nothing at all for a disabled block; else the line marker
    // (when the class emits one and the id is set), the result assignment,
    // the content hook, the line end, the children and the tail hook.
    void toLua(std::ostream& out) override;
    // Reads "id", "tag", "name", "disabled", "repeat", "params" and the
    // nested "tasks"; a value of another JSON type than expected is ignored,
    // an element of "tasks" that is no object or has no known string "tag"
    // is skipped. Throws BlockNestingError below kMaxBlockDepth levels.
    void jsonParse(const rapidjson::Value& block) override;
    // Reads the "params" object into the named values, taking "v", "acc",
    // "rad", "user" and "tcp" from the parent where the block asks for it.
    virtual void parseParamTable(const rapidjson::Value& params);
    virtual void jsonParseHook(const rapidjson::Value&) {}
    // The class's statement text, without a final line end.
    virtual void toLuaContentHook(std::ostream&) {}
    // The class's text after the children, as whole lines.
    virtual void toLuaTailHook(std::ostream&) {}

    std::string getTag() const { return tag; }
    std::string getId() const { return id; }
    std::string getName() const { return name; }
    bool getDisabled() const { return disabled; }
    bool getRepeat() const { return repeat; }
    bool getEmitLineCode() const { return emitLineCode; }

    // "set_line_code(\"<id>\")", with "\n" when `newline`; nothing for an
    // empty id. Ignores emitLineCode.
    void setLine(std::ostream& out, bool newline) const;
    // Writes each child in order.
    void loopParse(std::ostream& out);

protected:
    // Parameter renderings used by the block texts.
    std::string plain(const std::string& key) const { return getValue(key)->toString(); }
    std::string quoted(const std::string& key) const { return doubleQuotesWrap(getValue(key)); }
    std::int32_t integer(const std::string& key) const;
    bool flag(const std::string& key) const;
    // The value of a parameter that holds a whole number: an integer, or a
    // real without fraction (2.0) within 32 bits; false for anything else.
    bool wholeNumber(const std::string& key, std::int32_t& value) const;
    // A whole-number argument as decimal text; `missing` when the block
    // lacks the parameter; any other value in its printed form (a text as a
    // string literal), for the called function to refuse.
    std::string wholeArgument(const std::string& key, const char* missing) const;
    IoAddress ioAddress(const std::string& key) const;
    // " <id>" for a comment line naming the block, "" without an id.
    std::string commentId() const;

    std::string id;
    std::string tag;
    std::string name;
    bool disabled = false;
    bool emitLineCode;
    bool repeat = false;
    bool useParentParam = false;
    bool useParentCoord = false;
    bool useParentRad = false;

private:
    void parseTasks(const rapidjson::Value& tasks);
    void takeFromParent(ScriptParam& param, const std::string& parentKey) const;
    int m_depth = 0;
};

// Whether `printed`, the text of `target`, may stand as the left side of an
// assignment: a name beginning with "g_" is only ever written escaped into
// set_value; a string must be a Lua name with an optional index, and a
// variable reference must have valid names. Other kinds print no names.
bool isSafeTarget(const ScriptParam& target, const std::string& printed);

// The project variable that `target` (printed as `printed`) names as the
// target of an assignment, or "" when it names none: a text beginning with
// "g_", or a reference to a "g_" variable without index (which prints as
// its get_value read, and so cannot stand on the left of "=").
std::string globalTargetName(const ScriptParam& target, const std::string& printed);

}  // namespace rc::control
