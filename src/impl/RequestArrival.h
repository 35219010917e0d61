#pragma once

#include <pistache/http.h>

#include "DbConnection.h"

namespace org::quillfen::server::api {

// When the request being answered through `response` was received whole: the
// time of the last bytes its connection brought, which sat in the kernel while
// the worker served the requests before it. Clients send a request only after the
// last reply (the HTTP library answers no pipelined request), so those bytes are
// this request's. Now, when that cannot be told.
DbClock::time_point request_arrival(const Pistache::Http::ResponseWriter &response);

} // namespace org::quillfen::server::api
