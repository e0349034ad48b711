#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "http/connection_budget.h"
#include "http/connection_stream.h"
#include "http/serving_context.h"

// One connection's requests, one after another: the head read under the budgets, the handler
// judging it, the body read (or not), the answer waited for when deferred, and written.
namespace tallisk::http {

// Serves `stream` until the client leaves, breaks a rule or times out, or `slot` is taken back.
// A request's body is read only after the handler answered at once with a success: a refusal,
// and any deferred answer (its credentials may still be under check), goes out with the body
// unread and the connection is closed after it. No further request is read while an answer is
// unsent.
boost::asio::awaitable<void> Session(ConnectionStream& stream, Context& context,
                                     ConnectionBudget::Slot& slot, const std::string& peer);

}  // namespace tallisk::http
