// The page's query commands in their matching order: a request goes to the first command
// whose prefix (the command word and one blank) it begins with, byte for byte.
//
// Threads: the commands run on the UI thread (BrowserClient::OnQuery).
#pragma once

#include <span>
#include <string>

#include "client/BrowserClient.h"

namespace query {

struct Command {
  const char* prefix;
  // Runs the command on the whole request; it answers the callback exactly once.
  void (*run)(BrowserClient& client, std::string request,
              CefRefPtr<BrowserClient::Callback> callback);
};

// In matching order.
std::span<const Command> Commands();

}  // namespace query
