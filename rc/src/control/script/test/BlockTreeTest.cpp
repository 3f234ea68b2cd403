// The block tree, the tag table and the task block frame: links, ownership,
// parameter inheritance and the frame's pieces around a block's own text.
#include <set>
#include <typeindex>
#include <typeinfo>

#include <gtest/gtest.h>

#include "BlockJson.h"
#include "control/script/block/ControlFlowBlocks.h"
#include "control/script/block/IoBlocks.h"
#include "control/script/block/LuaText.h"
#include "control/script/block/MotionBlocks.h"
#include "control/script/block/MotionSettingBlocks.h"

namespace {

using namespace rc::control;
using brix::test::blockText;
using brix::test::parseBlock;

// The table pins the dynamic class and the marker switch for each tag. Several tags may share one
// class: MoveL and DispMoveL both give MoveLTaskBlock, and ForceWait, ForceMove and
// CollisionDetect all give ForceWaitTaskBlock. A name is no sure guide to its class, as
// MoveJ_EAxis gives MoveJ2EAxisTaskBlock.
TEST(BlockFactory, CreatesTheClassOfEachTag) {
    struct Case {
        const char* tag;
        // Holds the exact class, so a block of a derived class does not pass for its base.
        std::type_index type;
        // The switch as the factory leaves it. It is false for Main, Thread, If, Elsif, Else and
        // Label; a Main block with an id accordingly gets no set_line_code line in the frame test
        // below.
        bool emitLineCode;
    };
    const Case cases[] = {
        {"Main", typeid(MainTaskBlock), false},
        {"Thread", typeid(ThreadTaskBlock), false},
        {"Start", typeid(StartTaskBlock), true},
        {"If", typeid(IfTaskBlock), false},
        {"Elsif", typeid(ElsifTaskBlock), false},
        {"Else", typeid(ElseTaskBlock), false},
        {"While", typeid(WhileTaskBlock), true},
        {"Goto", typeid(GotoTaskBlock), true},
        {"Label", typeid(LabelTaskBlock), false},
        {"Group", typeid(GroupTaskBlock), true},
        {"Subprogram", typeid(SubprogramTaskBlock), true},
        {"Script", typeid(TaskScriptBlock), true},
        {"Stop", typeid(StopTaskBlock), true},
        {"Abort", typeid(AbortTaskBlock), true},
        {"TimerStart", typeid(TimerStartTaskBlock), true},
        {"TimerEnd", typeid(TimerEndTaskBlock), true},
        {"Move", typeid(MoveTaskBlock), true},
        {"MoveJ", typeid(MoveJTaskBlock), true},
        {"MoveJ2", typeid(MoveJ2TaskBlock), true},
        {"DispMoveJ", typeid(MoveJ2TaskBlock), true},
        {"MoveL", typeid(MoveLTaskBlock), true},
        {"DispMoveL", typeid(MoveLTaskBlock), true},
        {"MoveC", typeid(MoveCTaskBlock), true},
        {"DispMoveC", typeid(MoveCTaskBlock), true},
        {"MoveTCP", typeid(MoveTCPTaskBlock), true},
        {"DispMoveTCP", typeid(MoveTCPTaskBlock), true},
        {"MoveWobj", typeid(MoveWobjTaskBlock), true},
        {"DispMoveWobj", typeid(MoveWobjTaskBlock), true},
        {"Spline", typeid(SplineTaskBlock), true},
        {"DispSpline", typeid(SplineTaskBlock), true},
        {"MoveSpiral", typeid(MoveSpiralTaskBlock), true},
        {"DispMoveSpiral", typeid(MoveSpiralTaskBlock), true},
        {"MoveFixed", typeid(MoveFixedBlock), true},
        {"SpeedJ", typeid(SpeedJTaskBlock), true},
        {"SpeedL", typeid(SpeedLTaskBlock), true},
        {"SpeedStop", typeid(SpeedStopTaskBlock), true},
        {"Set", typeid(SetTaskBlock), true},
        {"Wait", typeid(WaitTaskBlock), true},
        {"SocketOpen", typeid(SocketOpenTaskBlock), true},
        {"SocketSend", typeid(SocketSendTaskBlock), true},
        {"SocketRecv", typeid(SocketRecvTaskBlock), true},
        {"SocketClose", typeid(SocketCloseTaskBlock), true},
        {"CommSend", typeid(CommSendTaskBlock), true},
        {"CommRecv", typeid(CommRecvTaskBlock), true},
        {"Log", typeid(LogTaskBlock), true},
        {"Message", typeid(MessageTaskBlock), true},
        {"Plugin", typeid(PluginTaskBlock), true},
        {"Pallet", typeid(PalletTaskBlock), true},
        {"Force", typeid(ForceTaskBlock), true},
        {"ForceGuard", typeid(ForceGuardTaskBlock), true},
        {"ForceSetZero", typeid(ForceSetZeroTaskBlock), true},
        {"ForceWait", typeid(ForceWaitTaskBlock), true},
        {"ForceMove", typeid(ForceWaitTaskBlock), true},
        {"CollisionDetect", typeid(ForceWaitTaskBlock), true},
        {"GetListElement", typeid(GetListElementTaskBlock), true},
        {"RemoveListElement", typeid(RemoveListElementTaskBlock), true},
        {"RecordPoseTrans", typeid(RecordPoseTransTaskBlock), true},
        {"CombineMotion", typeid(CombineMotionTaskBlock), true},
        {"Move_EAxis", typeid(MoveEAxisTaskBlock), true},
        {"MoveJ_EAxis", typeid(MoveJ2EAxisTaskBlock), true},
        {"MoveL_EAxis", typeid(MoveLEAxisTaskBlock), true},
        {"MoveC_EAxis", typeid(MoveCEAxisTaskBlock), true},
        {"MotionConfig", typeid(MotionConfigTaskBlock), true},
        {"CoordOffset", typeid(CoordOffsetTaskBlock), true},
        {"SetLoad", typeid(SetLoadTaskBlock), true},
        {"Replay", typeid(ReplayTaskBlock), true},
    };
    for (const auto& c : cases) {
        const auto block = ScriptTaskBlockFactory::createTaskBlock(c.tag);
        // Must stop the test on an unknown tag, because the next line dereferences the handle.
        ASSERT_TRUE(block) << c.tag;
        // On a reference to a polymorphic object typeid gives the dynamic class. Binding the
        // reference first keeps the operand free of the handle's operator call.
        const ScriptTaskBlock& made = *block;
        EXPECT_EQ(std::type_index(typeid(made)), c.type) << c.tag;
        EXPECT_EQ(block->getEmitLineCode(), c.emitLineCode) << c.tag;
        // The factory uses the tag only to pick the class and does not store it in the block, so a
        // new MoveL and a new DispMoveL cannot be told apart by getTag.
        EXPECT_TRUE(block->getChildren().empty() && block->getTag().empty()) << c.tag;
        // A new object every time, owned by a shared handle.
        const auto again = ScriptTaskBlockFactory::createTaskBlock(c.tag);
        // The first block is still held here, so the second cannot reuse its address and differing
        // pointers really mean two objects.
        EXPECT_NE(block.get(), again.get()) << c.tag;
        EXPECT_EQ(block->getSharedFromThis().get(), block.get()) << c.tag;
    }
}

// Guards the list of tags as a whole. A new tag needs an entry here, a new total, a row in the
// table above and, if it brings its own class, a higher class count.
TEST(BlockFactory, KnowsExactlyTheSixtySixTagsOfTheLanguage) {
    const char* all[] = {"Main", "Thread", "Start", "If", "Elsif", "Else", "While", "Move", "MoveJ", "MoveL",
                         "MoveC", "MoveTCP", "MoveWobj", "Spline", "SpeedJ", "SpeedL", "SpeedStop", "SocketOpen",
                         "SocketSend", "SocketRecv", "SocketClose", "Set", "Wait", "Script", "Subprogram", "Replay",
                         "Plugin", "CommRecv", "CommSend", "Log", "Message", "Group", "Pallet", "Force",
                         "ForceGuard", "ForceSetZero", "ForceWait", "ForceMove", "CollisionDetect", "CoordOffset",
                         "SetLoad", "Goto", "Label", "MotionConfig", "MoveJ2", "MoveSpiral", "CombineMotion",
                         "RecordPoseTrans", "GetListElement", "RemoveListElement", "TimerStart", "TimerEnd",
                         "Move_EAxis", "MoveJ_EAxis", "MoveL_EAxis", "MoveC_EAxis", "Stop", "DispMoveL",
                         "DispMoveC", "DispMoveTCP", "DispMoveWobj", "DispSpline", "DispMoveSpiral", "DispMoveJ",
                         "Abort", "MoveFixed"};
    EXPECT_EQ(sizeof all / sizeof all[0], 66u);
    // A set, so that tags sharing a class count once.
    std::set<std::type_index> classes;
    for (const char* tag : all) {
        const auto block = ScriptTaskBlockFactory::createTaskBlock(tag);
        ASSERT_TRUE(block) << tag;
        const ScriptTaskBlock& made = *block;
        classes.insert(typeid(made));
    }
    // Nine of the 66 tags are second names: the seven that begin with Disp, plus ForceMove and
    // CollisionDetect, which share the class of ForceWait. That leaves 66 - 9 = 57 classes.
    EXPECT_EQ(classes.size(), 57u);
    // The lookup is exact: case and blanks count, and a longer name such as MoveJ3 does not fall
    // back to MoveJ. An unknown tag gives an empty handle and no exception.
    for (const char* tag : {"main", " Main", "Main ", "", "thread", "MoveJ3"}) {
        EXPECT_FALSE(ScriptTaskBlockFactory::createTaskBlock(tag)) << tag;
    }
}

TEST(BlockTree, LinksSiblingsAndParentsAndReleasesEveryBlockOnce) {
    // Weak handles watch the blocks without keeping them alive, so they can tell after the inner
    // scope whether the tree was freed.
    std::weak_ptr<ScriptBlock> group, a, b, c;
    {
        // Of the six entries three become blocks. An unknown tag, an object without a tag and a
        // bare number are passed over, and none of them makes the parse fail.
        auto move = parseBlock(R"J({"tag": "Move", "tasks": [
            {"tag": "MoveL", "id": "a"}, {"tag": "Nope", "id": "skipped"},
            {"tag": "MoveL", "id": "b"}, {"id": "no tag"}, 7,
            {"tag": "MoveL", "id": "c"}]})J");
        ASSERT_TRUE(move);
        const auto& children = move->getChildren();
        // The fixed indexes 0 to 2 below are valid only once this has held.
        ASSERT_EQ(children.size(), 3u);
        group = move;
        a = children[0];
        b = children[1];
        c = children[2];
        // The children come as ScriptBlock handles, while the id is read through ScriptTaskBlock.
        // Index 1 is "b", the third entry of the JSON, so skipped entries leave no gap in the
        // list.
        EXPECT_EQ(std::static_pointer_cast<ScriptTaskBlock>(children[1])->getId(), "b");
        // The sibling links follow the kept children only: "a" leads straight to "b" although a
        // rejected entry stood between them. Both ends of the chain are empty handles.
        EXPECT_FALSE(children[0]->pre());
        EXPECT_EQ(children[0]->next(), children[1]);
        EXPECT_EQ(children[1]->next(), children[2]);
        EXPECT_EQ(children[2]->pre(), children[1]);
        EXPECT_FALSE(children[2]->next());
        for (const auto& child : children) EXPECT_EQ(child->getParent(), move);
        EXPECT_FALSE(move->getParent());
        // A missing name gives a fresh none value and adds nothing.
        const auto missing = move->getValue("v");
        EXPECT_EQ(missing->toString(), "nil");
        // The first value is still held, so a different address proves a second object. Had the
        // first lookup stored its value in the block, this one would have returned the same
        // pointer.
        EXPECT_NE(move->getValue("v").get(), missing.get());
    }
    // The last strong handle from the test went with the scope. A strong link from child to
    // parent, or strong links both ways between siblings, would form a cycle and leave some of
    // these handles unexpired.
    EXPECT_TRUE(group.expired() && a.expired() && b.expired() && c.expired());
}

// The frame writes in a fixed order: line marker, assignment of the result, the block's content,
// its children, the tail. Each case compares the whole text, so a missing or additional line end
// fails too. A result target such as x becomes "x=" before the call, an index gives "r[2]=", and
// g_r wraps the call in set_value instead.
TEST(BlockFrame, WritesMarkerResultContentChildrenAndTail) {
    struct Case {
        const char* label;
        const char* json;
        const char* text;
    };
    const Case cases[] = {
        {"line marker before the content", R"J({"tag": "SpeedStop", "id": "7"})J",
         "set_line_code(\"7\")\nspeed_stop()\n"},
        {"empty id, no marker", R"J({"tag": "SpeedStop", "id": ""})J", "speed_stop()\n"},
        {"id not a string, no marker", R"J({"tag": "SpeedStop", "id": 7})J", "speed_stop()\n"},
        {"modules never get the frame's marker", R"J({"tag": "Main", "id": "m"})J", "--In Module: Main\n\n"},
        {"disabled writes nothing, children included",
         R"J({"tag": "Move", "id": "1", "disabled": true, "tasks": [{"tag": "SpeedStop", "id": "2"}]})J", ""},
        {"disabled only for the literal true", R"J({"tag": "SpeedStop", "disabled": 1})J", "speed_stop()\n"},
        {"repeat only for the literal true", R"J({"tag": "Main", "repeat": "yes"})J", "--In Module: Main\n\n"},
        {"null result", R"J({"tag": "CommRecv", "params": {"type": "485", "res": null}})J", "read_data_485()\n"},
        {"string result", R"J({"tag": "CommRecv", "params": {"type": "485", "res": "x"}})J", "x=read_data_485()\n"},
        {"indexed result", R"J({"tag": "CommRecv", "params": {"type": "485", "res": {"val": "r", "index": 2}}})J",
         "r[2]=read_data_485()\n"},
        {"global result", R"J({"tag": "CommRecv", "params": {"type": "can", "res": {"val": "g_r"}}})J",
         "set_value(\"g_r\",read_data_can())\n"},
        {"global result given as a string", R"J({"tag": "CommRecv", "params": {"type": "can", "res": "g_r"}})J",
         "set_value(\"g_r\",read_data_can())\n"},
        {"line end also without content", R"J({"tag": "CommRecv", "params": {"type": "modbus"}})J", "\n"},
        {"children, then the tail",
         R"J({"tag": "Plugin", "params": {"enter": "a()", "exit": "b()"}, "tasks": [{"tag": "SpeedStop"}]})J",
         "a()\nspeed_stop()\nb()\n"},
        {"params not an object", R"J({"tag": "CommRecv", "params": [1]})J", "\n"},
        {"later duplicate parameter wins", R"J({"tag": "CommRecv", "params": {"type": "485", "type": "can"}})J",
         "read_data_can()\n"},
    };
    // blockText parses the JSON and returns the Lua text. A failed case is reported with its label
    // and the remaining ones still run.
    for (const auto& c : cases) EXPECT_EQ(blockText(c.json), c.text) << c.label;
}

// The target stands unquoted before the equals sign, so it has to be a plain Lua name:
// "x;injected()" would otherwise put a call of its own into the script. A comment line naming the
// block takes the place of the assignment.
TEST(BlockFrame, RefusesResultTargetsThatAreNoLuaNames) {
    // The statement still runs; only the assignment is left out.
    EXPECT_EQ(blockText(R"J({"tag": "CommRecv", "id": "9", "params": {"type": "485", "res": "x;injected()"}})J"),
              "set_line_code(\"9\")\n-- result of block 9 not assigned: its target is not a Lua name\n"
              "read_data_485()\n");
    // JSON decodes the id to a, line feed, b. The marker writes it escaped inside a quoted string,
    // but in the comment it becomes a blank, since a real line feed would end the Lua comment and
    // leave the rest of the sentence as code. The target is checked in its object form as well.
    EXPECT_EQ(blockText(R"J({"tag": "CommRecv", "id": "a\nb", "params": {"type": "485", "res": {"val": "a b"}}})J"),
              "set_line_code(\"a\\nb\")\n-- result of block a b not assigned: its target is not a Lua name\n"
              "read_data_485()\n");
}

// Three separate switches are covered: use_parent_param for speed and acceleration, use_parent_rad
// for the radius and use_parent_coord for tool and user frame. One switch does not imply another.
TEST(BlockFrame, TakesSettingsFromTheParentWhereTheBlockAsks) {
    // The parent carries two sets of motion settings: v 10 and acc 20 for linear moves, v_joint 30
    // and acc_joint 9999 for joint moves. The children's own 99 and 1 are there to show up in the
    // text if the inheritance fails.
    const auto group = parseBlock(R"J({"tag": "Move", "params": {"v": 10, "acc": 20, "v_joint": 30,
        "acc_joint": 9999, "rad": 2.5, "tcp": "T0", "user": "U0"}, "tasks": [
        {"tag": "MoveJ", "params": {"use_parent_param": true, "type": "joint", "pose": [1], "v": 99, "acc": 1,
                                    "rad": 5, "block": true}},
        {"tag": "MoveL", "params": {"use_parent_param": true, "pose": [1], "v": 99, "acc": 1, "block": true}},
        {"tag": "DispMoveJ", "params": {"use_parent_param": true, "type": "joint", "pose": [1], "v": 99,
                                        "block": true, "acc": 1}},
        {"tag": "MoveJ2", "params": {"use_parent_param": true, "type": "joint", "pose": [1], "v": 99,
                                     "block": true, "acc": 1}},
        {"tag": "MoveL", "params": {"use_parent_rad": true, "pose": [1], "rad": 1, "block": true}},
        {"tag": "MoveL", "params": {"use_parent_coord": true, "pose": [1], "user": 3, "tcp": "", "block": true}}
        ]})J");
    ASSERT_TRUE(group);
    std::ostringstream out;
    // Writing the group writes its children in the order of "tasks", so the header is followed by
    // one line for each of the six moves.
    group->toLua(out);
    // The MoveJ drops its 99 and 1 for 30 and 9999 but keeps radius 5, as it does not set
    // use_parent_rad. The last MoveL asks for the parent's frames: its empty tool becomes T0,
    // while its own user value 3 stays because it is not empty.
    EXPECT_EQ(out.str(),
              "--In Move group\n"
              "movej({1.000000},30,9999,5,true,true)\n"
              "movel({1.000000},10,20,nil,nil,nil,nil,true,false)\n"
              // A joint move under any of its tags takes the joint settings.
              "movej2({1.000000},30,9999,nil,true,true)\n"
              "movej2({1.000000},30,9999,nil,true,true)\n"
              "movel({1.000000},nil,nil,2.500000,nil,nil,nil,true,false)\n"
              "movel({1.000000},nil,nil,nil,nil,\"T0\",3,true,false)\n");
    // Read after toLua, so this also shows that writing leaves the switch in the block as a true
    // boolean.
    const auto first = group->getChildren()[0];
    EXPECT_EQ(first->getValue("use_parent_param")->type, ScriptParam::ParamBool);
    EXPECT_TRUE(first->getValue("use_parent_param")->boolValue);

    // A parent without "rad" or "tcp": the own radius stays, the tool name
    // becomes empty; an empty user name still takes the parent's.
    EXPECT_EQ(blockText(R"J({"tag": "Move", "params": {"user": "U0"}, "tasks": [
        {"tag": "MoveL", "params": {"use_parent_rad": true, "use_parent_coord": true, "pose": [1], "rad": 1,
                                    "tcp": "own", "user": "", "block": true}}]})J"),
              "--In Move group\nmovel({1.000000},nil,nil,1,nil,\"\",\"U0\",true,false)\n");
    // A module block has no parent and keeps its own values.
    EXPECT_EQ(blockText(R"J({"tag": "MoveL", "params": {"use_parent_param": true, "use_parent_coord": true,
        "pose": [1], "v": 99, "tcp": "mine", "block": true}})J"),
              "movel({1.000000},99,nil,nil,nil,\"mine\",nil,true,false)\n");
}

// The limit is enforced while parsing, before any Lua text is written, and is reported as an
// exception of its own type.
TEST(BlockFrame, StopsAtNestingDeeperThanItWalks) {
    std::string json;
    // Counting from 0 through kMaxBlockDepth + 1 opens kMaxBlockDepth + 2 groups; a limit of 3
    // would give 5. The closing loop needs the same bounds, or the text would be malformed JSON
    // and no longer test the depth.
    for (int i = 0; i <= kMaxBlockDepth + 1; ++i) json += R"J({"tag": "Move", "tasks": [)J";
    json += R"J({"tag": "SpeedStop"})J";
    for (int i = 0; i <= kMaxBlockDepth + 1; ++i) json += "]}";
    EXPECT_THROW(parseBlock(json), BlockNestingError);
}

}  // namespace
