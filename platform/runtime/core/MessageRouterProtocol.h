// The process messages that the two sides of the message router exchange.
//
// Names come from the configuration: the query function's name plus "Msg"
// ("cefQueryMsg") and the cancel function's name plus "Msg"
// ("cefQueryCancelMsg"). Three kinds of message travel under them:
//
//   query   render -> browser, query name:
//           [context id, frame id, request id, request text, persistent]
//   cancel  render -> browser, cancel name: [context id, request id]
//   reply   browser -> render, query name:
//           [context id, request id, true, response text]  (success)
//           [context id, request id, false, code, message] (failure)
//
// The query and the reply share a name because each side receives only one
// of them: the browser side never gets a reply, the render side never gets a
// query. Context and frame ids are 64-bit, so they travel as doubles (exact
// for every id below 2^53; the ids are counters that never get near it).
//
// Threads: UI thread only.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>

#include "runtime/MessageRouter.h"
#include "runtime/Thread.h"
#include "runtime/Values.h"

// The router is used on the UI thread only. Before the runtime starts (unit
// tests), CefCurrentlyOn(TID_UI) answers true, so the check costs nothing there.
#define QUOREL_DCHECK_UI()                                                               \
  do {                                                                                   \
    if (!CefCurrentlyOn(TID_UI)) quorel::runtime::WrongThread("UI", __FILE__, __LINE__); \
  } while (0)

namespace quorel::runtime::router {

inline constexpr const char* kCanceledMessage = "The query has been canceled";
inline constexpr int kCanceledCode = -1;

// Argument slots.
inline constexpr size_t kContextId = 0;
inline constexpr size_t kQueryFrameId = 1;
inline constexpr size_t kQueryRequestId = 2;
inline constexpr size_t kQueryRequest = 3;
inline constexpr size_t kQueryPersistent = 4;
inline constexpr size_t kQuerySize = 5;
inline constexpr size_t kCancelRequestId = 1;
inline constexpr size_t kCancelSize = 2;
inline constexpr size_t kReplyRequestId = 1;
inline constexpr size_t kReplySuccess = 2;
inline constexpr size_t kReplyResponse = 3;
inline constexpr size_t kReplyCode = 3;
inline constexpr size_t kReplyMessage = 4;
inline constexpr size_t kReplySuccessSize = 4;
inline constexpr size_t kReplyFailureSize = 5;

struct MessageNames {
  CefString query;
  CefString cancel;
  // The page's function names; empty configuration entries take the defaults.
  CefString queryFunction;
  CefString cancelFunction;
};

inline MessageNames NamesFor(const CefMessageRouterConfig& config) {
  const CefMessageRouterConfig defaults;
  MessageNames names;
  names.queryFunction =
      config.js_query_function.empty() ? defaults.js_query_function : config.js_query_function;
  names.cancelFunction =
      config.js_cancel_function.empty() ? defaults.js_cancel_function : config.js_cancel_function;
  names.query = CefString(names.queryFunction.ToString16() + u"Msg");
  names.cancel = CefString(names.cancelFunction.ToString16() + u"Msg");
  return names;
}

inline void SetId(CefListValue& list, size_t index, int64_t id) {
  list.SetDouble(index, static_cast<double>(id));
}

// False when the entry is no whole number in the exactly representable range.
inline bool GetId(const CefListValue& list, size_t index, int64_t& id) {
  constexpr double kLimit = 9007199254740992.0;  // 2^53
  const cef_value_type_t type = list.GetType(index);
  if (type == VTYPE_INT) {
    id = list.GetInt(index);
    return true;
  }
  if (type != VTYPE_DOUBLE) return false;
  const double value = list.GetDouble(index);
  if (!std::isfinite(value) || std::trunc(value) != value || std::fabs(value) > kLimit) {
    return false;
  }
  id = static_cast<int64_t>(value);
  return true;
}

// Both sides keep their waiting queries in maps and keep the node of the one
// that ended last for the next, so a query in steady state allocates no node.
// `spare` is that node (empty when there is none); a node of one map serves
// another of the same type.
template <class Map>
typename Map::iterator AddKeepingNode(Map& map, typename Map::node_type& spare,
                                      const typename Map::key_type& key,
                                      typename Map::mapped_type value) {
  if (spare.empty()) return map.emplace(key, std::move(value)).first;
  spare.key() = key;
  spare.mapped() = std::move(value);
  return map.insert(std::move(spare)).position;
}

// Forgets the entry, releasing what it holds, and keeps its node as the spare.
template <class Map>
void RemoveKeepingNode(Map& map, typename Map::node_type& spare, typename Map::iterator it) {
  typename Map::node_type node = map.extract(it);
  node.mapped() = typename Map::mapped_type();
  if (spare.empty()) spare = std::move(node);
}

}  // namespace quorel::runtime::router
