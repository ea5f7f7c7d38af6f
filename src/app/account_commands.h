// The account link from a terminal: `tavrolin pair`, `tavrolin unpair` and
// `tavrolin status`. Linux has no tray menu to pair from; these work on
// every system.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavrolin::app {

// Runs the command named by `args` (the arguments after the program's name)
// and gives its exit status; nothing when `args` names none of them.
//  pair    prints the sign-in address (to this terminal only: the address
//          holds the pairing nonce, so no browser is started with it on a
//          command line), waits for the sign-in, stores the credentials and
//          makes one upload pass. "paired" and 0, or the reason and 1.
//  unpair  forgets the credentials on this machine. 0.
//  status  whether this machine is paired (never the token). 0.
// A malformed setting is reported and gives 2.
std::optional<int> run_account_command(const std::vector<std::string>& args);

}  // namespace tavrolin::app
