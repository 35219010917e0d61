/*
 * Abstract HTTP front end for creating, reading, searching and deleting records and for patching
 * their metadata. Requests enter through the private handlers, which are bound to the router by
 * init and are not virtual. They extract the arguments and call the public pure virtual methods,
 * where a derived class does the actual work and answers through the response it is given. The
 * router and the path prefix are the only state, so nothing is remembered from one request to the
 * next.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pistache/http.h>
#include <pistache/router.h>

namespace org::quillfen::server::model {
// Incomplete here, which suffices for references. The .cpp includes the full headers because its
// handlers create these objects, and an implementation that looks inside them must do so too.
class PatchItem;
class Record;
class SearchExpression;
} // namespace org::quillfen::server::model

namespace org::quillfen::server::api {

class RecordCRUDApi {
public:
  // The router is shared, not copied: other API classes may register on the same one, provided
  // their method and path pairs differ.
  explicit RecordCRUDApi(std::shared_ptr<Pistache::Rest::Router> rtr);
  virtual ~RecordCRUDApi() = default;

  // Has to run once before the server takes requests. A second call would register the same routes
  // again, which Pistache refuses with an exception.
  void init();

  // Runs after the body has been parsed into record. The id from the path arrives separately in
  // recordId, and the handler does not compare it with anything in the record. The two
  // neighbouring headers have one type, so mixing them up goes unnoticed by the compiler.
  virtual void create_or_modify_record(
      const std::string &realmId, const std::string &storageId, const std::string &recordId,
      const org::quillfen::server::model::Record &record,
      const std::optional<Pistache::Http::Header::Raw> &ifNoneMatch,
      const std::optional<Pistache::Http::Header::Raw> &ifMatch,
      const std::optional<bool> &getPrevious, const std::optional<std::string> &supportedFeatures,
      Pistache::Http::ResponseWriter &response) = 0;
  virtual void delete_record(const std::string &realmId, const std::string &storageId,
                             const std::string &recordId,
                             const std::optional<Pistache::Http::Header::Raw> &ifMatch,
                             const std::optional<bool> &getPrevious,
                             const std::optional<std::string> &supportedFeatures,
                             Pistache::Http::ResponseWriter &response) = 0;
  // The headers come unparsed, as the client sent them; an empty optional stands for a header that
  // was not sent.
  virtual void get_meta(const std::string &realmId, const std::string &storageId,
                        const std::string &recordId,
                        const std::optional<Pistache::Http::Header::Raw> &ifNoneMatch,
                        const std::optional<Pistache::Http::Header::Raw> &ifModifiedSince,
                        const std::optional<std::string> &supportedFeatures,
                        Pistache::Http::ResponseWriter &response) = 0;
  virtual void get_record(const std::string &realmId, const std::string &storageId,
                          const std::string &recordId,
                          const std::optional<Pistache::Http::Header::Raw> &ifNoneMatch,
                          const std::optional<Pistache::Http::Header::Raw> &ifModifiedSince,
                          const std::optional<std::string> &supportedFeatures,
                          Pistache::Http::ResponseWriter &response) = 0;
  // Works on a whole storage, so there is no recordId. The handler sets no bounds of its own on
  // limitRange: an implementation must decide what absent, zero and negative mean.
  virtual void
  search_record(const std::string &realmId, const std::string &storageId,
                const std::optional<int> &limitRange,
                const std::optional<org::quillfen::server::model::SearchExpression> &filter,
                const std::optional<bool> &countIndicator,
                const std::optional<std::string> &supportedFeatures,
                Pistache::Http::ResponseWriter &response) = 0;
  virtual void update_meta(const std::string &realmId, const std::string &storageId,
                           const std::string &recordId,
                           const std::vector<org::quillfen::server::model::PatchItem> &patchItem,
                           const std::optional<Pistache::Http::Header::Raw> &ifMatch,
                           const std::optional<std::string> &supportedFeatures,
                           Pistache::Http::ResponseWriter &response) = 0;

protected:
  // Read by setupRoutes when init runs. A derived class that needs another prefix must assign it
  // before that call.
  std::string basePath;
  std::shared_ptr<Pistache::Rest::Router> router;

private:
  void setupRoutes();

  // The handlers own the response writer for the length of the call and lend it to the operation
  // by reference. Work that outlives the call must move the writer out first.
  void create_or_modify_record_handler(const Pistache::Rest::Request &request,
                                       Pistache::Http::ResponseWriter response);
  void delete_record_handler(const Pistache::Rest::Request &request,
                             Pistache::Http::ResponseWriter response);
  void get_meta_handler(const Pistache::Rest::Request &request,
                        Pistache::Http::ResponseWriter response);
  void get_record_handler(const Pistache::Rest::Request &request,
                          Pistache::Http::ResponseWriter response);
  void search_record_handler(const Pistache::Rest::Request &request,
                             Pistache::Http::ResponseWriter response);
  void update_meta_handler(const Pistache::Rest::Request &request,
                           Pistache::Http::ResponseWriter response);
  void record_crud_api_default_handler(const Pistache::Rest::Request &request,
                                       Pistache::Http::ResponseWriter response);
};

} // namespace org::quillfen::server::api
