// The rules by which the layer gives up the full screen and takes it again, played as scripts: what
// the window system says, one step at a time, to a holder that carries out each step the rules
// return, with the step expected after each and the loss report where it matters.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "platform/common/loss_rules.h"

using Step = LossRules::Step;

// Steps printed by name, so that a failing script says what it got.
void PrintTo(Step step, std::ostream* out) {
    switch (step) {
        case Step::Stay: *out << "Stay"; break;
        case Step::Leave: *out << "Leave"; break;
        case Step::Enter: *out << "Enter"; break;
    }
}

namespace {

enum class In {
    WantMode,       // the program asks for a mode: the holder goes to full screen at once
    GiveBack,       // the program gives the mode back: the holder leaves full screen
    Gained,         // the window system reports the focus taken
    LostElsewhere,  // ... reports it lost, to another program's window
    LostNowhere,    // ... reports it lost, to nobody
    LostUnknown,    // ... reports it lost, to a place not known
    LookHere,       // the holder's own look at the focus
    LookElsewhere,
    LookNowhere,
    Hide,  // hidden or minimised
    Show,
    Taken,  // another client changed the monitor's mode
};

const char* Name(In in) {
    switch (in) {
        case In::WantMode: return "want mode";
        case In::GiveBack: return "give back";
        case In::Gained: return "focus gained";
        case In::LostElsewhere: return "focus lost reported, Elsewhere";
        case In::LostNowhere: return "focus lost reported, Nowhere";
        case In::LostUnknown: return "focus lost reported, Unknown";
        case In::LookHere: return "focus looked, Here";
        case In::LookElsewhere: return "focus looked, Elsewhere";
        case In::LookNowhere: return "focus looked, Nowhere";
        case In::Hide: return "hide";
        case In::Show: return "show";
        case In::Taken: return "screen taken";
    }
    return "?";
}

// The report asked for after a step, and what it should say.
enum class Report { NotAsked, Held, NotHeld };

struct Move {
    In in;
    Step expected;
    Report report = Report::NotAsked;
    // For a look only: whether it changed whether the focus counts as lost.
    bool look_changes = false;
};

// What sdl/screen does with the rules, without a window: it holds the exclusive level throughout.
struct Holder {
    LossRules rules;
    bool hidden = false;
    bool fullscreen = false;

    // Feeds the input, then follows the rules as the holder does after every window event.
    Step Play(const Move& move, bool& looked_change) {
        looked_change = false;
        switch (move.in) {
            case In::WantMode: rules.SetModeWanted(true); fullscreen = true; break;
            case In::GiveBack: rules.SetModeWanted(false); fullscreen = false; break;
            case In::Gained: rules.FocusGained(); break;
            case In::LostElsewhere: rules.FocusLostReported(KeyboardFocus::Elsewhere); break;
            case In::LostNowhere: rules.FocusLostReported(KeyboardFocus::Nowhere); break;
            case In::LostUnknown: rules.FocusLostReported(KeyboardFocus::Unknown); break;
            case In::LookHere: looked_change = rules.FocusLooked(KeyboardFocus::Here); break;
            case In::LookElsewhere: looked_change = rules.FocusLooked(KeyboardFocus::Elsewhere); break;
            case In::LookNowhere: looked_change = rules.FocusLooked(KeyboardFocus::Nowhere); break;
            case In::Hide: hidden = true; break;
            case In::Show: hidden = false; break;
            case In::Taken: rules.ScreenTaken(); break;
        }
        const Step step = rules.Follow(hidden, fullscreen);
        if (step == Step::Leave) fullscreen = false;
        if (step == Step::Enter) fullscreen = true;
        return step;
    }
};

bool IsLook(In in) { return in == In::LookHere || in == In::LookElsewhere || in == In::LookNowhere; }

struct Script {
    const char* name;
    std::vector<Move> moves;
};

void PlayScript(const Script& script) {
    Holder holder;
    for (std::size_t i = 0; i < script.moves.size(); ++i) {
        const Move& move = script.moves[i];
        SCOPED_TRACE(testing::Message() << script.name << ", step " << i + 1 << ": " << Name(move.in));
        bool looked_change = false;
        EXPECT_EQ(holder.Play(move, looked_change), move.expected);
        if (IsLook(move.in)) {
            EXPECT_EQ(looked_change, move.look_changes) << "whether the look changed the focus";
        }
        if (move.report != Report::NotAsked) {
            EXPECT_EQ(holder.rules.HeldSinceLastAsked(true, holder.hidden, holder.fullscreen), move.report == Report::Held)
                << "the loss report";
        }
    }
}

constexpr Report kHeld = Report::Held;
constexpr Report kNotHeld = Report::NotHeld;
constexpr Report kNotAsked = Report::NotAsked;

TEST(LossRules, ScriptsOfTheWindowGoingAwayAndComingBack) {
    const Script scripts[] = {
        {"unmapped and shown again: the focus goes to the root, which is no loss of its own",
         {{In::WantMode, Step::Stay, kHeld},
          {In::Hide, Step::Leave},
          {In::LostNowhere, Step::Stay, kNotHeld},
          {In::Show, Step::Enter},
          {In::Gained, Step::Stay, kHeld}}},
        {"minimised while the focus is elsewhere: both must end before the screen is taken again",
         {{In::WantMode, Step::Stay},
          {In::LostElsewhere, Step::Leave},
          {In::Hide, Step::Stay},
          {In::Show, Step::Stay, kNotHeld},
          {In::Gained, Step::Enter, kHeld}}},
        {"the focus to another window and back",
         {{In::WantMode, Step::Stay, kHeld},
          {In::LostElsewhere, Step::Leave, kNotHeld},
          {In::LookElsewhere, Step::Stay, kNotAsked, false},
          {In::Gained, Step::Enter, kHeld}}},
        {"the focus lost to nobody stays held; lost to a place not known it is a loss",
         {{In::WantMode, Step::Stay},
          {In::LostNowhere, Step::Stay, kHeld},
          {In::LostUnknown, Step::Leave, kNotHeld},
          {In::Gained, Step::Enter, kHeld}}},
        {"the screen taken: held again only after the window went away and came back",
         {{In::WantMode, Step::Stay},
          {In::Taken, Step::Leave, kNotHeld},
          {In::Show, Step::Stay},
          {In::Gained, Step::Stay},
          {In::LookHere, Step::Stay, kNotHeld, false},
          {In::LostElsewhere, Step::Stay},
          {In::Gained, Step::Enter, kHeld},
          // Taken a second time, and this time the window is hidden and shown.
          {In::Taken, Step::Leave},
          {In::Hide, Step::Stay},
          {In::Show, Step::Enter, kNotHeld}}},
        {"the focus elsewhere before the window ever had it is where it was started from",
         {{In::WantMode, Step::Stay},
          {In::LookElsewhere, Step::Stay, kHeld, false},
          {In::LookHere, Step::Stay, kNotAsked, false},
          {In::LookElsewhere, Step::Leave, kNotAsked, true},
          {In::LookNowhere, Step::Stay, kNotHeld, false},
          {In::LookHere, Step::Enter, kHeld, true}}},
        {"a loss that ended within one pump is reported once",
         {{In::WantMode, Step::Stay, kHeld},
          {In::LostElsewhere, Step::Leave},
          {In::Gained, Step::Enter, kNotHeld},
          {In::Show, Step::Stay, kHeld},
          {In::Hide, Step::Leave},
          {In::Show, Step::Enter, kNotHeld},
          {In::Show, Step::Stay, kHeld}}},
        {"nothing is lost while no mode is wanted, nor taken after the mode is given back",
         {{In::LostElsewhere, Step::Stay},
          {In::Hide, Step::Stay},
          {In::Show, Step::Stay},
          {In::Gained, Step::Stay, kHeld},
          {In::WantMode, Step::Stay},
          {In::LostElsewhere, Step::Leave},
          {In::GiveBack, Step::Stay, kNotHeld},
          {In::Gained, Step::Stay, kHeld},
          {In::Hide, Step::Stay},
          {In::Show, Step::Stay, kHeld}}},
    };
    for (const Script& script : scripts) PlayScript(script);
}

}  // namespace
