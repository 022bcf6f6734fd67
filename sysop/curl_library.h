#pragma once
// What the alerts' sending process uses of libcurl, loaded when it first sends: the watcher
// itself never maps libcurl nor the TLS libraries it brings.

// The table takes each function's address: curl_easy_setopt's type-checking macro is kept out.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include "machine/host/shared_library.h"

namespace sysop {

struct CurlLibrary {
  machine::host::SharedLibrary library{"libcurl.so.4"};

  NATTERBY_LIBRARY_FUNCTION(library, curl_global_init);
  NATTERBY_LIBRARY_FUNCTION(library, curl_easy_init);
  NATTERBY_LIBRARY_FUNCTION(library, curl_easy_cleanup);
  NATTERBY_LIBRARY_FUNCTION(library, curl_easy_setopt);
  NATTERBY_LIBRARY_FUNCTION(library, curl_easy_getinfo);
  NATTERBY_LIBRARY_FUNCTION(library, curl_easy_perform);
  NATTERBY_LIBRARY_FUNCTION(library, curl_easy_strerror);
  NATTERBY_LIBRARY_FUNCTION(library, curl_slist_append);
  NATTERBY_LIBRARY_FUNCTION(library, curl_slist_free_all);
  NATTERBY_LIBRARY_FUNCTION(library, curl_multi_init);
  NATTERBY_LIBRARY_FUNCTION(library, curl_multi_cleanup);
  NATTERBY_LIBRARY_FUNCTION(library, curl_multi_add_handle);
  NATTERBY_LIBRARY_FUNCTION(library, curl_multi_remove_handle);
  NATTERBY_LIBRARY_FUNCTION(library, curl_multi_poll);
  NATTERBY_LIBRARY_FUNCTION(library, curl_multi_perform);
  NATTERBY_LIBRARY_FUNCTION(library, curl_multi_info_read);

  CurlLibrary() { (void)curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace sysop
