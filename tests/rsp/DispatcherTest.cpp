// The packet dispatcher against the fake core: what each packet does and what it answers.
#include "Dispatcher.h"
#include "FakeTarget.h"
#include "Packet.h"
#include "TargetDescription.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace mvx::rsp {
namespace {

using test::FakeTarget;

// Feeds packet text straight into a Dispatcher and compares the replies, the follow-up action and
// the fake core's recorded state, with no socket or framing between. A test sends a packet through
// ask when one reply is expected, or through handle when the action or the number of replies
// matters too. Googletest builds a new fixture for each test, so registers, memory and breakpoints
// start afresh. Within a test the packets share one target and one dispatcher, so the order of
// table rows counts where a row reads back what an earlier one wrote.
class DispatcherTest : public ::testing::Test {
  protected:
    // The one reply of a packet that expects exactly one.
    std::string ask(std::string_view packet) {
        const Response response = dispatcher.handle(packet);
        EXPECT_EQ(response.replies.size(), 1u) << packet;
        return response.replies.empty() ? "<none>" : response.replies.front();
    }

    // Must stay above the dispatcher, which is built from it: members are constructed in
    // declaration order and destroyed in reverse.
    FakeTarget target;
    Dispatcher dispatcher{target};
};

struct Exchange {
    std::string packet;
    std::string reply;
};

TEST_F(DispatcherTest, AnswersConnectQueriesAndIgnoresWhatItDoesNotKnow) {
    // Register values in replies are hex in target byte order, lowest byte first. In the last row
    // 0f is the pc (15), 0x80 sent as 80000000, and 0d is the sp (13), 0x20002000 sent as
    // 00200020. That row also shows that "?" has an answer before anything has run.
    const Exchange table[] = {
        {"qSupported:multiprocess+;swbreak+;hwbreak+;qRelocInsn+;fork-events+;vContSupported+",
         "PacketSize=1000;qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;"
         "swbreak+;hwbreak+;vContSupported+"},
        {"vMustReplyEmpty", ""},
        {"Hg0", "OK"},
        {"Hc-1", "OK"},
        {"Hg7", "E01"},
        {"qTStatus", ""},
        {"qfThreadInfo", "m1"},
        {"qsThreadInfo", "l"},
        {"qC", "QC1"},
        {"qAttached", "1"},
        {"qAttached:1", "1"},
        {"qOffsets", ""},
        {"qSymbol::", "OK"},
        {"T1", "OK"},
        {"vCont?", "vCont;c;C;s;S;t"},
        {"!", ""},
        {"Qfoo", ""},
        {"?", "T050f:80000000;0d:00200020;"},
    };
    for (const Exchange& e : table) {
        EXPECT_EQ(ask(e.packet), e.reply) << e.packet;
    }
}

TEST_F(DispatcherTest, ServesTheTargetDescriptionAndMemoryMapInPieces) {
    const std::string xml = target_xml();
    EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.m-profile\">"), std::string::npos);
    EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.m-system\">"), std::string::npos);
    EXPECT_NE(xml.find("<reg name=\"xpsr\" bitsize=\"32\" regnum=\"25\""), std::string::npos);
    EXPECT_NE(xml.find("<reg name=\"control\" bitsize=\"32\" regnum=\"31\""), std::string::npos);

    // Read in small pieces as the debugger does, then joined.
    std::string joined;
    // Offset and length go out in hex, so the 100 asked for here is sent as 64. A reply starting
    // with m has more to follow; one starting with l is the last piece and ends the loop.
    for (std::size_t offset = 0;;) {
        const std::string piece =
            ask("qXfer:features:read:target.xml:" + fmt::format("{:x},{:x}", offset, 100));
        // Has to be fatal: on an empty reply substr(1) below would throw, and on an error reply
        // the loop would not see the l that ends it.
        ASSERT_TRUE(piece[0] == 'm' || piece[0] == 'l') << piece;
        joined += piece.substr(1);
        // The marker character is not part of the document, so it is left out of the count;
        // otherwise the next piece would skip a character.
        offset += piece.size() - 1;
        if (piece[0] == 'l') {
            break;
        }
    }
    EXPECT_EQ(joined, xml);

    const std::string map = ask("qXfer:memory-map:read::0,fff");
    EXPECT_EQ(map[0], 'l');
    EXPECT_NE(map.find("<memory type=\"flash\" start=\"0x0\" length=\"0x20000\">"),
              std::string::npos);
    EXPECT_NE(map.find("<memory type=\"ram\" start=\"0x20000000\" length=\"0x2000\"/>"),
              std::string::npos);
    EXPECT_NE(map.find("start=\"0x40004000\" length=\"0x1a\""), std::string::npos);  // SPI0
    EXPECT_NE(map.find("start=\"0x40005000\" length=\"0x32\""), std::string::npos);  // UART
    EXPECT_NE(map.find("start=\"0xe000e100\" length=\"0x204\""), std::string::npos); // NVIC

    // An offset exactly at the end of the document is a normal finish, an l with no data, while
    // one beyond it is E02. A document name that is not known gives E00, a missing length E01, and
    // an unknown object the empty reply.
    const Exchange errors[] = {
        {"qXfer:features:read:other.xml:0,100", "E00"},
        {"qXfer:features:read:target.xml:0", "E01"},
        {"qXfer:features:read:target.xml:ffffff,10", "E02"},
        {fmt::format("qXfer:features:read:target.xml:{:x},10", xml.size()), "l"},
        {"qXfer:libraries:read::0,100", ""},
    };
    for (const Exchange& e : errors) {
        EXPECT_EQ(ask(e.packet), e.reply) << e.packet;
    }
}

TEST_F(DispatcherTest, ReadsAndWritesRegisters) {
    // A register takes eight hex digits, and its place in the reply is its index in the list, not
    // its number: xpsr is number 25 but stands at index 16, right after the pc. The values come
    // from the fake: r1 is 585, or 0x249, sent as 49020000.
    const std::string all = ask("g");
    ASSERT_EQ(all.size(), registers().size() * 8);
    EXPECT_EQ(all.substr(0, 24), "040000004902000000000000"); // r0 r1 r2
    EXPECT_EQ(all.substr(15 * 8, 16), "8000000000000001");    // pc xpsr
    // With the entry gone, read_register returns nullopt, which the reply shows as eight x
    // characters at index 18 so that later registers keep their places.
    target.regs.erase(Reg::Psp);
    EXPECT_EQ(ask("g").substr(18 * 8, 8), "xxxxxxxx"); // unavailable, not an error

    // Register numbers are hex: pf is the pc, p19 is number 25 (xpsr) and p10 is number 16, which
    // does not exist. P1=78563412 stores 0x12345678, and the p1 row after it depends on that
    // write.
    const Exchange table[] = {
        {"p0", "04000000"},      {"pf", "80000000"},    {"p19", "00000001"},
        {"p10", "E03"}, // no register 16
        {"pzz", "E01"},          {"P1=78563412", "OK"}, {"p1", "78563412"},
        {"P10=00000000", "E03"}, {"P1=123", "E01"},     {"P1", "E01"},
    };
    for (const Exchange& e : table) {
        EXPECT_EQ(ask(e.packet), e.reply) << e.packet;
    }

    // Puts back the entry erased above, so that the g reply used as a template is hex digits
    // throughout and write_register finds the register again.
    target.regs[Reg::Psp] = 0;
    std::string changed = ask("g");
    // Index 2 is r2, sixteen characters in. The digits efbeadde are the bytes of 0xdeadbeef,
    // lowest first.
    changed.replace(2 * 8, 8, "efbeadde");
    EXPECT_EQ(ask("G" + changed), "OK");
    EXPECT_EQ(target.regs[Reg{2}], 0xdeadbeefu);
    EXPECT_EQ(ask("G" + changed.substr(8)), "E01"); // short
    // The letter q is no hex digit. It sits in r0, whose value is checked next to be still the 4
    // it started with.
    changed[0] = 'q';
    EXPECT_EQ(ask("G" + changed), "E01");
    EXPECT_EQ(target.regs[Reg{0}], 4u) << "a bad G packet changes nothing";
}

TEST_F(DispatcherTest, ReadsAndWritesMemoryAndRefusesWhatIsNotThere) {
    // In X data a } means that the next byte was sent XORed with 0x20: }\x03 is 0x23, }\x04 is
    // 0x24 and }] is 0x7d, a literal brace. With the plain a (0x61) the seven characters sent make
    // four bytes, which the last row reads back. The length in the packet counts bytes after
    // unescaping.
    const Exchange table[] = {
        {"m20000000,8", "44332211efbeadde"},
        {"m0,4", "00010203"},
        {"m30000000,4", "E0e"},
        {"m1ffffffe,4", "E0e"}, // straddles the end of nothing into RAM
        {"m20000000", "E01"},
        {"m20000000,0", "E01"},
        {"M20000010,4:0a0b0c0d", "OK"},
        {"m20000010,4", "0a0b0c0d"},
        {"M20000010,4:0a0b0c", "E01"},
        {"M0,2:ffff", "E0e"},                  // flash is not written
        {"X20000000,0:", "OK"},                // the debugger's probe
        {"X20000020,4:}\x03}\x04}]ab", "E01"}, // five bytes said to be four
        {"X20000020,4:}\x03}\x04}]a", "OK"},
        {"m20000020,4", "2324 7d61"},
    };
    for (const Exchange& e : table) {
        std::string expected = e.reply;
        // The space in the last row is there for the reader and is taken out before comparing.
        std::erase(expected, ' ');
        EXPECT_EQ(ask(e.packet), expected) << e.packet;
    }
    // Longer reads than a reply can hold are cut to fit; the debugger asks for the rest.
    EXPECT_EQ(ask("m20000000,2000").size(), kMaxPayload);
}

TEST_F(DispatcherTest, MalformedPacketsGetAnErrorOrAnEmptyReplyAndChangeNothing) {
    // Covers missing fields, bad digits, data of the wrong length, a nine-digit address, ranges
    // that run past 0xffffffff and an escape with nothing after it. The string holding a zero byte
    // is given its length, since it would otherwise end at the zero and repeat the plain "m" row.
    const std::string malformed[] = {
        "m",
        "m,",
        "m,4",
        "m20000000,",
        "mzz,4",
        "m123456789,4",
        "mfffffffe,4",
        "M",
        "M20000000,4",
        "M20000000,4:",
        "M20000000,2:zzzz",
        "Mfffffffe,4:00000000",
        "X",
        "X20000000,2:a",
        "X20000000,1:}",
        "p",
        "P",
        "P=",
        "P0=",
        "Pzz=00000000",
        "G",
        "G00",
        "Z",
        "Z0",
        "Z0,",
        "Z0,100",
        "Z9,100,2",
        "z",
        "z1,,",
        "H",
        "qRcmd,6",
        "qXfer:features:read:target.xml:",
        "qXfer:features:read:target.xml:,",
        "qXfer:memory-map:read::x,y",
        "vCont",
        "vCont;",
        "vCont;x",
        "vCont;c:zz:1",
        "c1g",
        "s-1",
        std::string("m\0,4", 4),
        std::string(kMaxPayload, 'q'),
    };
    // The constructor fills a FakeTarget the same way each time, so an untouched one serves as the
    // reference. The packets go to one shared target, and a change made by any of them would still
    // show in the comparison after the loop, unless a later one undid it.
    const FakeTarget before;
    for (const std::string& packet : malformed) {
        const Response response = dispatcher.handle(packet);
        EXPECT_EQ(response.after, After::Reply) << packet;
        ASSERT_EQ(response.replies.size(), 1u) << packet;
        const std::string& answer = response.replies.front();
        EXPECT_TRUE(answer.empty() || answer[0] == 'E') << packet << " -> " << answer;
    }
    EXPECT_EQ(target.regs, before.regs);
    EXPECT_EQ(target.ram, before.ram);
    EXPECT_TRUE(target.breaks.empty());
    EXPECT_TRUE(target.resumes.empty());
    EXPECT_TRUE(target.monitorCommands.empty());
}

TEST_F(DispatcherTest, InsertsAndRemovesEveryBreakKindAndReportsStopsWithTheReason) {
    // Z1,30000000 is refused by the target, since the fake has no memory there, giving E04. Z5
    // gets the empty reply that marks an unsupported packet. Six rows succeed, which is the size
    // checked below.
    const Exchange table[] = {
        {"Z0,100,2", "OK"},      {"Z1,102,2", "OK"},       {"Z2,20000004,4", "OK"},
        {"Z3,20000008,1", "OK"}, {"Z4,2000000c,2", "OK"},  {"Z1,30000000,2", "E04"},
        {"Z5,100,2", ""},                                  // unknown kind: unsupported
        {"Z1,zz,2", "E01"},      {"Z0,104,2;X2,0a", "OK"}, // a condition list is ignored
    };
    for (const Exchange& e : table) {
        EXPECT_EQ(ask(e.packet), e.reply) << e.packet;
    }
    EXPECT_EQ(target.breaks.size(), 6u);
    EXPECT_TRUE(target.breaks.contains({BreakKind::Access, 0x2000000c, 2}));
    EXPECT_EQ(ask("z0,104,2"), "OK");
    // The first removal took the entry out, so this one finds nothing and the target reports
    // failure.
    EXPECT_EQ(ask("z0,104,2"), "E04");

    struct StopCase {
        StopEvent stop;
        std::string reply;
    };
    // A pc unlike the starting 0x80 shows that stop replies read the register when they are built:
    // 0x1234 appears as 34120000.
    target.regs[Reg::Pc] = 0x1234;
    // The two digits after T are the signal in hex, so Segv (11) is 0b. Watch stops carry the data
    // address, highest digit first, unlike the register values. The text "HardFault" does not
    // appear in the reply.
    const StopCase stops[] = {
        {{Signal::Trap, StopKind::SoftwareBreak, 0, {}}, "T05swbreak:;0f:34120000;0d:00200020;"},
        {{Signal::Trap, StopKind::HardwareBreak, 0, {}}, "T05hwbreak:;0f:34120000;0d:00200020;"},
        {{Signal::Trap, StopKind::Watch, 0x20000004, {}},
         "T05watch:20000004;0f:34120000;0d:00200020;"},
        {{Signal::Trap, StopKind::ReadWatch, 0x20000008, {}},
         "T05rwatch:20000008;0f:34120000;0d:00200020;"},
        {{Signal::Trap, StopKind::AccessWatch, 0x4000500c, {}},
         "T05awatch:4000500c;0f:34120000;0d:00200020;"},
        {{Signal::Interrupt, StopKind::Signal, 0, {}}, "T020f:34120000;0d:00200020;"},
        {{Signal::Segv, StopKind::Signal, 0, "HardFault"}, "T0b0f:34120000;0d:00200020;"},
        {{Signal::Bus, StopKind::Signal, 0, {}}, "T0a0f:34120000;0d:00200020;"},
    };
    for (const StopCase& s : stops) {
        EXPECT_EQ(dispatcher.stop_reply(s.stop), s.reply);
        // Relies on the line above: stop_reply also stores the event, which is what "?" then
        // reports.
        EXPECT_EQ(ask("?"), s.reply) << "? repeats the last stop";
    }
}

TEST_F(DispatcherTest, ResumesWithContinueStepAndVCont) {
    struct Case {
        std::string packet;
        std::vector<ResumeMode> resumes;
        std::string reply; // when the packet is answered at once
    };
    // An empty resumes list marks a packet answered at once. In "vCont;s:2;c" the step is for
    // thread 2, which does not exist, so the continue is what reaches the target. "vCont;t"
    // resumes nothing and answers with signal 0.
    const Case cases[] = {
        {"c", {ResumeMode::Continue}, ""},
        {"s", {ResumeMode::Step}, ""},
        {"vCont;c", {ResumeMode::Continue}, ""},
        {"vCont;s:1;c", {ResumeMode::Step}, ""},
        {"vCont;s:2;c", {ResumeMode::Continue}, ""}, // not our thread: the next action applies
        {"vCont;C0b:1", {ResumeMode::Continue}, ""},
        {"vCont;S05", {ResumeMode::Step}, ""},
        {"vCont;c:-1", {ResumeMode::Continue}, ""},
        {"vCont;t", {}, "T000f:80000000;0d:00200020;"},
        {"vCont;r100,200", {}, "E01"},
        {"vCont;", {}, "E01"},
        {"czz", {}, "E01"},
    };
    for (const Case& c : cases) {
        // A new target for each case keeps the record to what this one packet caused, so whole
        // lists can be compared.
        FakeTarget fresh;
        Dispatcher d{fresh};
        const Response response = d.handle(c.packet);
        EXPECT_EQ(fresh.resumes, c.resumes) << c.packet;
        if (c.resumes.empty()) {
            EXPECT_EQ(response.after, After::Reply) << c.packet;
            EXPECT_EQ(response.replies, std::vector<std::string>{c.reply}) << c.packet;
        } else {
            EXPECT_EQ(response.after, After::Resumed) << c.packet;
            // No reply yet: the debugger gets its answer as a stop reply once the core halts.
            EXPECT_TRUE(response.replies.empty()) << c.packet;
        }
    }
    // An address with c or s moves the pc first.
    EXPECT_EQ(dispatcher.handle("c200").after, After::Resumed);
    // The address is hex, so c200 means 0x200, not 200.
    EXPECT_EQ(target.regs[Reg::Pc], 0x200u);
}

TEST_F(DispatcherTest, GoesBackOnlyWhenTheTargetOffersIt) {
    // Without history bs and bc are unknown packets: the debugger does without them.
    EXPECT_EQ(ask("bs"), "");
    EXPECT_EQ(ask("bc"), "");
    EXPECT_TRUE(target.resumes.empty());
    EXPECT_EQ(ask("qSupported:swbreak+").find("Reverse"), std::string::npos);

    // Switched on under a dispatcher that has already answered qSupported and bs, so the answer
    // has to follow the target's present state, not one remembered from earlier.
    target.reverse = true;
    EXPECT_EQ(ask("qSupported:swbreak+"),
              "PacketSize=1000;qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;"
              "swbreak+;hwbreak+;vContSupported+;ReverseStep+;ReverseContinue+");
    for (const auto& [packet, mode] :
         {std::pair{"bs", ResumeMode::ReverseStep}, std::pair{"bc", ResumeMode::ReverseContinue}}) {
        const Response response = dispatcher.handle(packet);
        EXPECT_EQ(response.after, After::Resumed) << packet;
        EXPECT_TRUE(response.replies.empty()) << packet;
        EXPECT_EQ(target.resumes.back(), mode) << packet;
    }
    EXPECT_EQ(target.resumes.size(), 2u);
    // Just the exact packets bs and bc count; unlike c, they take no address, so bs100 is unknown.
    for (const char* bad : {"b", "bx", "bs100", "bcc"}) {
        EXPECT_EQ(ask(bad), "") << bad;
    }
    EXPECT_EQ(target.resumes.size(), 2u) << "a malformed b packet resumes nothing";

    // The start of history: replaylog:begin, with the registers of the other stop replies.
    target.regs[Reg::Pc] = 0x1234;
    const std::string begin = "T05replaylog:begin;0f:34120000;0d:00200020;";
    EXPECT_EQ(dispatcher.stop_reply({Signal::Trap, StopKind::HistoryBegin, 0, {}}), begin);
    EXPECT_EQ(ask("?"), begin);
}

TEST_F(DispatcherTest, ForwardsMonitorCommandsAndEndsTheSession) {
    // Command and output both travel as hex. The output comes first in an O packet, then OK or E01
    // ends the exchange, so two replies are expected and ask would not do.
    Response time = dispatcher.handle("qRcmd," + to_hex(std::string_view("time")));
    ASSERT_EQ(time.replies.size(), 2u);
    EXPECT_EQ(time.replies[0], "O" + to_hex(std::string_view("time 1250 ns, 100 instructions\n")));
    EXPECT_EQ(time.replies[1], "OK");
    Response unknown = dispatcher.handle("qRcmd," + to_hex(std::string_view("frob")));
    ASSERT_EQ(unknown.replies.size(), 2u);
    EXPECT_EQ(unknown.replies[1], "E01");
    // The command that failed is recorded too, so judging it is left to the target. The outer
    // parentheses keep the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(target.monitorCommands, (std::vector<std::string>{"time", "frob"}));
    EXPECT_EQ(ask("qRcmd,7"), "E01");

    EXPECT_EQ(dispatcher.handle("QStartNoAckMode").after, After::NoAck);
    const Response detach = dispatcher.handle("D");
    EXPECT_EQ(detach.after, After::Detach);
    EXPECT_EQ(detach.replies, std::vector<std::string>{"OK"});
    EXPECT_EQ(target.detaches, 1);
    const Response kill = dispatcher.handle("k");
    EXPECT_EQ(kill.after, After::Kill);
    EXPECT_TRUE(kill.replies.empty()) << "the debugger does not wait for an answer to k";
    EXPECT_EQ(dispatcher.handle("vKill;1").after, After::Kill);
    // One from k and one from vKill;1; the detach before them is counted apart.
    EXPECT_EQ(target.kills, 2);
}

} // namespace
} // namespace mvx::rsp
