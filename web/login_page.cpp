/*
 * Builds the whole login page as one string, with no template and no state. The only outside text
 * put into it is the CSRF token, which goes through html_escape because it lands inside a quoted
 * attribute. The two flags add an error line and make the code field compulsory.
 */
#include "web/login_page.h"

#include "web/http_text.h"

namespace web {

std::string login_page_html(const std::string& csrf, bool failed, bool code_required) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Natterby sysop console: log in</title>\n"
      "<link rel=\"stylesheet\" href=\"/static/console.css\">\n</head>\n<body>\n"
      "<main class=\"login\">\n<h1>Natterby sysop console</h1>\n";
  // One message for any wrong name, password or code.
  if (failed) html += "<p class=\"error\" role=\"alert\">Wrong name, password or code.</p>\n";
  // The code field's maxlength of 16 has room for both six digits and a ten-character backup code.
  // The required and maxlength attributes act only in the browser, so the handler of the post
  // cannot count on them.
  html +=
      "<form method=\"post\" action=\"/login\">\n<input type=\"hidden\" name=\"csrf\" value=\"" +
      html_escape(csrf) +
      "\">\n"
      "<label for=\"username\">Name</label>\n"
      "<input id=\"username\" name=\"username\" type=\"text\" autocomplete=\"username\" "
      "autocapitalize=\"none\" spellcheck=\"false\" maxlength=\"32\" required autofocus>\n"
      "<label for=\"password\">Password</label>\n"
      "<input id=\"password\" name=\"password\" type=\"password\" "
      "autocomplete=\"current-password\" maxlength=\"128\" required>\n"
      "<label for=\"code\">Code from the authenticator app, or a backup code</label>\n"
      "<input id=\"code\" name=\"code\" type=\"text\" autocomplete=\"one-time-code\" "
      "inputmode=\"numeric\" autocapitalize=\"none\" spellcheck=\"false\" maxlength=\"16\"" +
      std::string(code_required ? " required" : "") +
      ">\n"
      "<button type=\"submit\">Log in</button>\n</form>\n</main>\n</body>\n</html>\n";
  return html;
}

}  // namespace web
