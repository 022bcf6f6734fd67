#pragma once
// The login form: a plain HTML form that works without script and that password managers
// fill (the autocomplete names of the username, current password and one-time code).

#include <string>

namespace web {

std::string login_page_html(const std::string& csrf, bool failed, bool code_required);

}  // namespace web
