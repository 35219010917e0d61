/*
 * Declares the abstract base for storing, deleting and reading meta schemas over HTTP. Requests
 * enter through the private handlers that init() registers; these convert the request and call the
 * public virtual operations, which a subclass must implement. The response travels by reference
 * from handler to operation, so the handler can still use it for an error reply if the operation
 * throws.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <pistache/http.h>
#include <pistache/router.h>

namespace org::quillfen::server::model {
// A forward declaration is enough, since this header only uses the type by reference; code that
// creates or reads a MetaSchema needs its full header.
class MetaSchema;
}

namespace org::quillfen::server::api {

class MetaSchemaCRUDApi {
public:
  explicit MetaSchemaCRUDApi(std::shared_ptr<Pistache::Rest::Router> rtr);
  virtual ~MetaSchemaCRUDApi() = default;

  // Must run before requests are served, and only once, because each call adds the routes and the
  // fallback anew.
  void init();

  // The schema has already been parsed when this is called. ifNoneMatch and ifMatch have the same
  // type, so swapping them compiles without a warning; keep the order the same in the handler and
  // the subclass.
  virtual void create_or_modify_meta_schema(
      const std::string &realmId, const std::string &storageId, const std::string &schemaId,
      const org::quillfen::server::model::MetaSchema &metaSchema,
      const std::optional<Pistache::Http::Header::Raw> &ifNoneMatch,
      const std::optional<Pistache::Http::Header::Raw> &ifMatch,
      const std::optional<bool> &getPrevious, const std::optional<std::string> &supportedFeatures,
      Pistache::Http::ResponseWriter &response) = 0;
  // Here ifMatch comes before getPrevious, while delete_block in the block API has them the other
  // way round.
  virtual void delete_meta_schema(const std::string &realmId, const std::string &storageId,
                                  const std::string &schemaId,
                                  const std::optional<Pistache::Http::Header::Raw> &ifMatch,
                                  const std::optional<bool> &getPrevious,
                                  const std::optional<std::string> &supportedFeatures,
                                  Pistache::Http::ResponseWriter &response) = 0;
  virtual void get_meta_schema(const std::string &realmId, const std::string &storageId,
                               const std::string &schemaId,
                               const std::optional<Pistache::Http::Header::Raw> &ifNoneMatch,
                               const std::optional<Pistache::Http::Header::Raw> &ifModifiedSince,
                               const std::optional<std::string> &supportedFeatures,
                               Pistache::Http::ResponseWriter &response) = 0;

protected:
  // Prefix of every route registered by setupRoutes(); a change made after init() has no effect on
  // them.
  std::string basePath;
  std::shared_ptr<Pistache::Rest::Router> router;

private:
  void setupRoutes();

  void create_or_modify_meta_schema_handler(const Pistache::Rest::Request &request,
                                            Pistache::Http::ResponseWriter response);
  void delete_meta_schema_handler(const Pistache::Rest::Request &request,
                                  Pistache::Http::ResponseWriter response);
  void get_meta_schema_handler(const Pistache::Rest::Request &request,
                               Pistache::Http::ResponseWriter response);
  void meta_schema_crud_api_default_handler(const Pistache::Rest::Request &request,
                                            Pistache::Http::ResponseWriter response);
};

} // namespace org::quillfen::server::api
