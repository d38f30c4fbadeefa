// The page shown in place of a page that failed to load. Any thread.
#pragma once

#include <string>

// The address and the error text are escaped for HTML, so neither can add
// markup or script to a page that holds the query functions.
std::string BuildErrorPage(int errorCode, const std::string& errorText,
                           const std::string& failedUrl);
