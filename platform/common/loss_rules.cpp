// The rules of losing and regaining the screen.
#include "platform/common/loss_rules.h"

// Focus reports, the holder's own looks and mode changes set a few flags; Follow turns them into
// the next full-screen step and records each loss it orders, which HeldSinceLastAsked then
// consumes.
void LossRules::FocusGained() {
    focus_seen_ = true;
    focus_lost_ = false;
}

void LossRules::FocusLostReported(KeyboardFocus now) {
    // Not knowing where the focus went, the report is taken at its word.
    focus_lost_ = now == KeyboardFocus::Elsewhere || now == KeyboardFocus::Unknown;
}

bool LossRules::FocusLooked(KeyboardFocus now) {
    const bool was_lost = focus_lost_;
    switch (now) {
        case KeyboardFocus::Here:
            FocusGained();
            break;
        case KeyboardFocus::Elsewhere:
            if (focus_seen_) focus_lost_ = true;
            break;
        case KeyboardFocus::Nowhere:
        case KeyboardFocus::Unknown:
            // Neither answer proves a change, so the earlier verdict stands and a loss is neither
            // started nor ended.
            break;
    }
    return focus_lost_ != was_lost;
}

LossRules::Step LossRules::Follow(bool hidden, bool fullscreen) {
    if (!mode_wanted_) return Step::Stay;
    // Cleared before Away is computed: the window's own absence takes over as the reason to stay
    // out, and once that ends too a later call can return Enter.
    if (screen_taken_ && AwayByTheWindow(hidden)) screen_taken_ = false;
    const bool away = Away(hidden);
    if (away && fullscreen) {
        loss_unreported_ = true;
        return Step::Leave;
    }
    if (!away && !fullscreen) return Step::Enter;
    return Step::Stay;
}

bool LossRules::HeldSinceLastAsked(bool exclusive, bool hidden, bool fullscreen) {
    const bool held = exclusive && !Away(hidden) && (!mode_wanted_ || fullscreen);
    // The flag is cleared on the not-held path too, so a loss already answered with false is not
    // answered again after the mode returns.
    if (!held || loss_unreported_) {
        loss_unreported_ = false;
        return false;
    }
    return true;
}
