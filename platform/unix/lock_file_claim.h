// One program a display, kept by a lock file: an exclusive flock on a file named for the display
// in the user's runtime folder, which the kernel lets go of however the process ends.
//
// LIMITATIONS: without a runtime folder, or where the file can't be opened, there is nowhere to
// keep the claim and every program gets it.
#pragma once

#include <string>

#include "platform/desktop/instance_claim.h"

class LockFileClaim : public InstanceClaim {
public:
    // display: the display's name (a socket's name or path: only its last part names the file).
    explicit LockFileClaim(std::string display) : display_(std::move(display)) {}
    ~LockFileClaim() override { Release(); }
    LockFileClaim(const LockFileClaim&) = delete;
    LockFileClaim& operator=(const LockFileClaim&) = delete;

    bool Claim() override;
    // A lock stays the program's once held: nobody can take it away.
    bool Keep() override { return true; }
    void Release() override;

private:
    std::string display_;
    int lock_ = -1;
};
