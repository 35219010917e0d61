/*
 * Runs the API base classes behind a real HTTP endpoint on the loopback address, with operations
 * that only record what they were given. A request sent by call passes through the endpoint and
 * router to a double's override, which turns its arguments into strings and hands them to the
 * shared Recorder. The Recorder stores the call, then replies or throws as the outcome set by
 * reset demands. A test therefore picks an outcome, sends a request, and compares both the Reply
 * and the recorded calls. One server lives for the whole suite, so recorded calls stay until the
 * next reset.
 */
#include "ApiTestServer.h"

#include <chrono>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "BlockCRUDApi.h"
#include "ClientId.h"
#include "Logger.h"
#include "MetaSchema.h"
#include "MetaSchemaCRUDApi.h"
#include "NotificationSubscription.h"
#include "NotificationSubscriptionCRUDApi.h"
#include "NotificationSubscriptionsCRUDApi.h"
#include "PatchItem.h"
#include "Record.h"
#include "RecordCRUDApi.h"
#include "SearchExpression.h"

namespace api_test {

namespace {

using Pistache::Http::ResponseWriter;
using Pistache::Http::Header::Raw;
namespace api = org::quillfen::server::api;
namespace model = org::quillfen::server::model;

// The prefix keeps kinds and absence apart: an absent value gives "none", an empty string gives
// "str:", and the text 7 gives "str:7" where the integer 7 gives "int:7".
std::string show(const std::optional<std::string> &v) { return v ? "str:" + *v : "none"; }
// Three results, so a parameter sent as false ("bool:false") is not mistaken for one that was left
// out ("none").
std::string show(const std::optional<bool> &v) {
  return v ? (*v ? "bool:true" : "bool:false") : "none";
}
std::string show(const std::optional<int> &v) { return v ? "int:" + std::to_string(*v) : "none"; }
// Shows the header's value as text, without parsing it as a date or an entity tag.
std::string show(const std::optional<Raw> &v) { return v ? "hdr:" + v->value() : "none"; }
// Catches the optional types without an overload of their own, here ClientId and SearchExpression;
// the plain overloads win for the others. Only presence is recorded, so two different filters both
// give "model".
template <typename Model> std::string show(const std::optional<Model> &v) {
  return v ? "model" : "none";
}
// Writes the model back to JSON, so the text shows what the parsed object holds and not the bytes
// that were sent. The library keeps object keys sorted, which makes the text independent of the
// order in the request. An empty patch list gives "body:[]".
template <typename Body> std::string body(const Body &b) {
  return "body:" + nlohmann::json(b).dump();
}

// Like the other doubles below, passes its arguments to the Recorder in parameter order, under the
// operation's own name. Expected lists in tests follow that order, so a changed signature in the
// base class changes them too.
class BlockDouble : public api::BlockCRUDApi {
public:
  BlockDouble(std::shared_ptr<Pistache::Rest::Router> r, Recorder &rec)
      : BlockCRUDApi(r), m_rec(rec) {}
  // getPrevious comes before ifMatch here, while delete_meta_schema and delete_record have them
  // the other way round. Their prefixes, "bool:" and "hdr:", make a swap visible.
  void delete_block(const std::string &realmId, const std::string &storageId,
                    const std::string &recordId, const std::string &blockId,
                    const std::optional<bool> &getPrevious, const std::optional<Raw> &ifMatch,
                    const std::optional<std::string> &supportedFeatures,
                    ResponseWriter &response) override {
    m_rec.handle("delete_block",
                 {realmId, storageId, recordId, blockId, show(getPrevious), show(ifMatch),
                  show(supportedFeatures)},
                 response);
  }
  // The four path parts are recorded bare, without a prefix, because they are plain strings that
  // cannot be absent. The optional values start at index 4.
  void get_block(const std::string &realmId, const std::string &storageId,
                 const std::string &recordId, const std::string &blockId,
                 const std::optional<Raw> &ifNoneMatch, const std::optional<Raw> &ifModifiedSince,
                 const std::optional<std::string> &supportedFeatures,
                 ResponseWriter &response) override {
    m_rec.handle("get_block",
                 {realmId, storageId, recordId, blockId, show(ifNoneMatch), show(ifModifiedSince),
                  show(supportedFeatures)},
                 response);
  }
  // Takes no block id and no conditional headers, so its list has four entries where get_block has
  // seven.
  void get_block_list(const std::string &realmId, const std::string &storageId,
                      const std::string &recordId,
                      const std::optional<std::string> &supportedFeatures,
                      ResponseWriter &response) override {
    m_rec.handle("get_block_list", {realmId, storageId, recordId, show(supportedFeatures)},
                 response);
  }

private:
  // A reference, not a copy: the doubles write to one Recorder, so calls from different API
  // classes end up in a single list in the order they were recorded.
  Recorder &m_rec;
};

class MetaSchemaDouble : public api::MetaSchemaCRUDApi {
public:
  MetaSchemaDouble(std::shared_ptr<Pistache::Rest::Router> r, Recorder &rec)
      : MetaSchemaCRUDApi(r), m_rec(rec) {}
  // The body sits at index 3, after the path parts. With only If-Match: abc sent, the entries
  // after it are "none", "hdr:abc", "none", "none".
  void create_or_modify_meta_schema(
      const std::string &realmId, const std::string &storageId, const std::string &schemaId,
      const model::MetaSchema &metaSchema, const std::optional<Raw> &ifNoneMatch,
      const std::optional<Raw> &ifMatch, const std::optional<bool> &getPrevious,
      const std::optional<std::string> &supportedFeatures, ResponseWriter &response) override {
    m_rec.handle("create_or_modify_meta_schema",
                 {realmId, storageId, schemaId, body(metaSchema), show(ifNoneMatch), show(ifMatch),
                  show(getPrevious), show(supportedFeatures)},
                 response);
  }
  void delete_meta_schema(const std::string &realmId, const std::string &storageId,
                          const std::string &schemaId, const std::optional<Raw> &ifMatch,
                          const std::optional<bool> &getPrevious,
                          const std::optional<std::string> &supportedFeatures,
                          ResponseWriter &response) override {
    m_rec.handle(
        "delete_meta_schema",
        {realmId, storageId, schemaId, show(ifMatch), show(getPrevious), show(supportedFeatures)},
        response);
  }
  // Both conditional headers are passed on side by side; choosing between them would be the
  // operation's work, and this double leaves them as they came.
  void get_meta_schema(const std::string &realmId, const std::string &storageId,
                       const std::string &schemaId, const std::optional<Raw> &ifNoneMatch,
                       const std::optional<Raw> &ifModifiedSince,
                       const std::optional<std::string> &supportedFeatures,
                       ResponseWriter &response) override {
    m_rec.handle("get_meta_schema",
                 {realmId, storageId, schemaId, show(ifNoneMatch), show(ifModifiedSince),
                  show(supportedFeatures)},
                 response);
  }

private:
  Recorder &m_rec;
};

class SubscriptionDouble : public api::NotificationSubscriptionCRUDApi {
public:
  SubscriptionDouble(std::shared_ptr<Pistache::Rest::Router> r, Recorder &rec)
      : NotificationSubscriptionCRUDApi(r), m_rec(rec) {}
  // supportedFeatures stands before the two headers here, unlike in create_or_modify_meta_schema
  // and create_or_modify_record, where it comes last.
  void create_and_update_notification_subscription(
      const std::string &realmId, const std::string &storageId, const std::string &subscriptionId,
      const model::NotificationSubscription &subscription,
      const std::optional<std::string> &supportedFeatures, const std::optional<Raw> &ifNoneMatch,
      const std::optional<Raw> &ifMatch, ResponseWriter &response) override {
    m_rec.handle("create_and_update_notification_subscription",
                 {realmId, storageId, subscriptionId, body(subscription), show(supportedFeatures),
                  show(ifNoneMatch), show(ifMatch)},
                 response);
  }
  // The client id is recorded as "model" or "none", so a test can see that one arrived but not
  // what it contained.
  void delete_notification_subscription(const std::string &realmId, const std::string &storageId,
                                        const std::string &subscriptionId,
                                        const std::optional<model::ClientId> &clientId,
                                        const std::optional<bool> &getPrevious,
                                        const std::optional<Raw> &ifMatch,
                                        const std::optional<std::string> &supportedFeatures,
                                        ResponseWriter &response) override {
    m_rec.handle("delete_notification_subscription",
                 {realmId, storageId, subscriptionId, show(clientId), show(getPrevious),
                  show(ifMatch), show(supportedFeatures)},
                 response);
  }
  void get_notification_subscription(const std::string &realmId, const std::string &storageId,
                                     const std::string &subscriptionId,
                                     const std::optional<std::string> &supportedFeatures,
                                     const std::optional<Raw> &ifNoneMatch,
                                     const std::optional<Raw> &ifModifiedSince,
                                     ResponseWriter &response) override {
    m_rec.handle("get_notification_subscription",
                 {realmId, storageId, subscriptionId, show(supportedFeatures), show(ifNoneMatch),
                  show(ifModifiedSince)},
                 response);
  }
  // The patch items are dumped as one JSON array, so their number and order can be checked in a
  // single string.
  void update_notification_subscription(const std::string &realmId, const std::string &storageId,
                                        const std::string &subscriptionId,
                                        const std::vector<model::PatchItem> &patchItem,
                                        const std::optional<Raw> &ifMatch,
                                        const std::optional<std::string> &supportedFeatures,
                                        ResponseWriter &response) override {
    m_rec.handle("update_notification_subscription",
                 {realmId, storageId, subscriptionId, body(patchItem), show(ifMatch),
                  show(supportedFeatures)},
                 response);
  }

private:
  Recorder &m_rec;
};

class SubscriptionsDouble : public api::NotificationSubscriptionsCRUDApi {
public:
  SubscriptionsDouble(std::shared_ptr<Pistache::Rest::Router> r, Recorder &rec)
      : NotificationSubscriptionsCRUDApi(r), m_rec(rec) {}
  // A limit of 20 is recorded as "int:20" and a missing one as "none"; no default is put in its
  // place.
  void get_notification_subscriptions(const std::string &realmId, const std::string &storageId,
                                      const std::optional<int> &limitRange,
                                      const std::optional<std::string> &supportedFeatures,
                                      ResponseWriter &response) override {
    m_rec.handle("get_notification_subscriptions",
                 {realmId, storageId, show(limitRange), show(supportedFeatures)}, response);
  }

private:
  Recorder &m_rec;
};

class RecordDouble : public api::RecordCRUDApi {
public:
  RecordDouble(std::shared_ptr<Pistache::Rest::Router> r, Recorder &rec)
      : RecordCRUDApi(r), m_rec(rec) {}
  void create_or_modify_record(const std::string &realmId, const std::string &storageId,
                               const std::string &recordId, const model::Record &record,
                               const std::optional<Raw> &ifNoneMatch,
                               const std::optional<Raw> &ifMatch,
                               const std::optional<bool> &getPrevious,
                               const std::optional<std::string> &supportedFeatures,
                               ResponseWriter &response) override {
    m_rec.handle("create_or_modify_record",
                 {realmId, storageId, recordId, body(record), show(ifNoneMatch), show(ifMatch),
                  show(getPrevious), show(supportedFeatures)},
                 response);
  }
  void delete_record(const std::string &realmId, const std::string &storageId,
                     const std::string &recordId, const std::optional<Raw> &ifMatch,
                     const std::optional<bool> &getPrevious,
                     const std::optional<std::string> &supportedFeatures,
                     ResponseWriter &response) override {
    m_rec.handle(
        "delete_record",
        {realmId, storageId, recordId, show(ifMatch), show(getPrevious), show(supportedFeatures)},
        response);
  }
  // Has the same parameters as get_record, so the two recorded lists can be equal and only the
  // operation name tells which route was taken.
  void get_meta(const std::string &realmId, const std::string &storageId,
                const std::string &recordId, const std::optional<Raw> &ifNoneMatch,
                const std::optional<Raw> &ifModifiedSince,
                const std::optional<std::string> &supportedFeatures,
                ResponseWriter &response) override {
    m_rec.handle("get_meta",
                 {realmId, storageId, recordId, show(ifNoneMatch), show(ifModifiedSince),
                  show(supportedFeatures)},
                 response);
  }
  void get_record(const std::string &realmId, const std::string &storageId,
                  const std::string &recordId, const std::optional<Raw> &ifNoneMatch,
                  const std::optional<Raw> &ifModifiedSince,
                  const std::optional<std::string> &supportedFeatures,
                  ResponseWriter &response) override {
    m_rec.handle("get_record",
                 {realmId, storageId, recordId, show(ifNoneMatch), show(ifModifiedSince),
                  show(supportedFeatures)},
                 response);
  }
  // Three optional query values of different kinds follow the path parts; a request with none of
  // them and no supportedFeatures gives "none" four times.
  void search_record(const std::string &realmId, const std::string &storageId,
                     const std::optional<int> &limitRange,
                     const std::optional<model::SearchExpression> &filter,
                     const std::optional<bool> &countIndicator,
                     const std::optional<std::string> &supportedFeatures,
                     ResponseWriter &response) override {
    m_rec.handle("search_record",
                 {realmId, storageId, show(limitRange), show(filter), show(countIndicator),
                  show(supportedFeatures)},
                 response);
  }
  void update_meta(const std::string &realmId, const std::string &storageId,
                   const std::string &recordId, const std::vector<model::PatchItem> &patchItem,
                   const std::optional<Raw> &ifMatch,
                   const std::optional<std::string> &supportedFeatures,
                   ResponseWriter &response) override {
    m_rec.handle(
        "update_meta",
        {realmId, storageId, recordId, body(patchItem), show(ifMatch), show(supportedFeatures)},
        response);
  }

private:
  Recorder &m_rec;
};

} // namespace

// Clears the calls and sets the outcome under one lock, so a request running at the same time
// never meets the new outcome with the old list half cleared.
void Recorder::reset(Outcome outcome) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.clear();
  m_outcome = outcome;
}

// Returns a copy made under the lock, so the caller can walk through it while the endpoint's
// threads go on adding calls.
std::vector<Call> Recorder::calls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

// Stores the call before acting on the outcome, so an operation that throws is still found in
// calls().
void Recorder::handle(const std::string &op, std::vector<std::string> args,
                      Pistache::Http::ResponseWriter &response) {
  // Copied out so that the lock is released before the reply is sent or an exception thrown; a
  // slow send then does not hold up the other endpoint thread.
  Outcome outcome;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back({op, std::move(args)});
    outcome = m_outcome;
  }
  switch (outcome) {
  // Sends the operation's name as the body, so the reply alone already shows which route matched.
  case Outcome::Reply:
    response.send(Pistache::Http::Code::Ok, op);
    return;
  // Asking a JSON number for a string makes the library throw its own type error, so a genuine
  // JSON exception leaves the operation.
  case Outcome::ThrowJson:
    (void)nlohmann::json(5).get<std::string>();
    return;
  // Carries its own status, 409, and text, unlike the two other exceptions.
  case Outcome::ThrowHttp:
    throw Pistache::Http::HttpError(Pistache::Http::Code::Conflict, "already there");
  // A plain standard exception, with neither an HTTP status nor a JSON origin.
  case Outcome::ThrowStd:
    throw std::runtime_error("operation failed");
  }
}

// Members are destroyed in reverse order, so the recorder, declared first, outlives the doubles'
// pointers below it. Keep it first: the doubles hold references to it.
struct ApiServerTest::Server {
  Recorder recorder;
  std::shared_ptr<Pistache::Http::Endpoint> endpoint;
  std::shared_ptr<Pistache::Rest::Router> router;
  std::shared_ptr<BlockDouble> block;
  std::shared_ptr<MetaSchemaDouble> metaSchema;
  std::shared_ptr<SubscriptionDouble> subscription;
  std::shared_ptr<SubscriptionsDouble> subscriptions;
  std::shared_ptr<RecordDouble> record;
};

// Null until SetUpTestSuite has finished and again after TearDownTestSuite; recorder, port and
// call need it to be set.
std::unique_ptr<ApiServerTest::Server> ApiServerTest::m_server;
bool ApiServerTest::m_logLinesVisible = false;

// Builds the server in a local pointer and hands it over only once it is serving, so m_server
// never points to one that is half set up.
void ApiServerTest::SetUpTestSuite() {
  // Log lines go to standard output, where the tests that check them capture it.
  if (Logger::udsf_server() == nullptr) Logger::init("UDSF", true, false);
  // Finds out by trial whether debug lines reach standard output, so that tests on log text can
  // ask logLinesVisible instead of assuming it. The capture also keeps the probe line out of the
  // test output.
  testing::internal::CaptureStdout();
  Logger::udsf_server()->debug("api test probe");
  m_logLinesVisible =
      testing::internal::GetCapturedStdout().find("api test probe") != std::string::npos;

  auto s = std::make_unique<Server>();
  // Port 0 lets the system choose a free port, so parallel runs do not collide; the loopback
  // address keeps the server off the network.
  s->endpoint =
      std::make_shared<Pistache::Http::Endpoint>(Pistache::Address("127.0.0.1", Pistache::Port(0)));
  s->router = std::make_shared<Pistache::Rest::Router>();
  s->block = std::make_shared<BlockDouble>(s->router, s->recorder);
  s->metaSchema = std::make_shared<MetaSchemaDouble>(s->router, s->recorder);
  s->subscription = std::make_shared<SubscriptionDouble>(s->router, s->recorder);
  s->subscriptions = std::make_shared<SubscriptionsDouble>(s->router, s->recorder);
  s->record = std::make_shared<RecordDouble>(s->router, s->recorder);

  // The same size limits and flag as UDSFApiServer::init, so oversized requests meet the same
  // bounds here. Two threads mean that operations can overlap, hence the Recorder's lock.
  auto opts = Pistache::Http::Endpoint::options()
                  .threads(2)
                  .flags(Pistache::Tcp::Options::ReuseAddr)
                  .maxRequestSize(32768)
                  .maxResponseSize(32768);
  s->endpoint->init(opts);
  // The server's order: the block class's fallback comes first.
  s->block->init();
  s->metaSchema->init();
  s->subscription->init();
  s->subscriptions->init();
  s->record->init();
  // Set after the init calls, as in the real server, where start follows init.
  s->endpoint->setHandler(s->router->handler());
  // Serves on a thread of its own and returns, where serve would block the suite's setup.
  s->endpoint->serveThreaded();
  // Checks that a real port was bound in place of the 0 asked for. A failed ASSERT returns from
  // this function, so m_server stays null.
  ASSERT_NE(static_cast<uint16_t>(s->endpoint->getPort()), 0);
  m_server = std::move(s);
}

// The check covers a setup that stopped early. Shutdown comes before the reset, so the endpoint is
// told to stop while the recorder and doubles still exist.
void ApiServerTest::TearDownTestSuite() {
  if (m_server) m_server->endpoint->shutdown();
  m_server.reset();
}

Recorder &ApiServerTest::recorder() { return m_server->recorder; }

bool ApiServerTest::logLinesVisible() { return m_logLinesVisible; }

// Reads the port the system chose, which differs from run to run, so tests should ask for it and
// not store a number.
uint16_t ApiServerTest::port() { return static_cast<uint16_t>(m_server->endpoint->getPort()); }

// Opens a new client for each request, so no connection state passes from one call to the next. A
// transport failure does not throw: the status keeps its initial value and the body holds the
// library's error text, which then shows up in a failed comparison.
Reply ApiServerTest::call(const std::string &method, const std::string &target,
                          const httplib::Headers &headers, const std::string &body) {
  httplib::Client client("127.0.0.1", port());
  // Bounds the waits, so an operation that never replies fails its test instead of hanging the
  // whole run.
  client.set_connection_timeout(std::chrono::seconds(5));
  client.set_read_timeout(std::chrono::seconds(10));
  // Filled in by hand because the method is a string chosen by the test, which lets one function
  // send any of them, with or without a body.
  httplib::Request req;
  req.method = method;
  req.path = target;
  req.headers = headers;
  req.body = body;
  Reply reply;
  if (auto res = client.send(req)) {
    reply.status = res->status;
    reply.body = res->body;
    // Kept as a flag of its own, so a reply without the header can be told from one where it is
    // present.
    reply.hasContentType = res->has_header("Content-Type");
  } else {
    reply.body = httplib::to_string(res.error());
  }
  return reply;
}

} // namespace api_test
