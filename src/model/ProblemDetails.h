/*
 * Describes a failed request as a set of independent optional fields, from plain strings to nested
 * access token objects. Each value sits next to a flag: setters raise it, reading raises it once a
 * present key has converted, and writing consults it. Unsetting lowers the flag but does not wipe
 * the value, so a getter's result needs the matching IsSet query. Reading into a used object
 * merges, because absent keys keep what was there before. The invalid parameter list differs: it
 * can be filled through its getter and is then written without its flag.
 */
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "AccessTokenErr.h"
#include "AccessTokenReq.h"
#include "InvalidParam.h"
#include "ModelClass.h"

namespace org::quillfen::server::model {

// The common description of a failed request.
class ProblemDetails {
  // The declared copy operations suppress the implicit moves, so std::move on a ProblemDetails
  // still copies its members.
  UDSF_MODEL_CLASS(ProblemDetails)

  std::string getType() const { return m_Type; }
  void setType(const std::string &value) {
    m_Type = value;
    m_TypeIsSet = true;
  }
  bool typeIsSet() const { return m_TypeIsSet; }
  void unsetType() { m_TypeIsSet = false; }

  std::string getTitle() const { return m_Title; }
  void setTitle(const std::string &value) {
    m_Title = value;
    m_TitleIsSet = true;
  }
  bool titleIsSet() const { return m_TitleIsSet; }
  void unsetTitle() { m_TitleIsSet = false; }

  // Returns 0 when no status was set or read; statusIsSet() tells that from a real 0.
  int getStatus() const { return m_Status; }
  // Any int is stored as given, so setStatus(0) counts as set and writes 0.
  void setStatus(int value) {
    m_Status = value;
    m_StatusIsSet = true;
  }
  bool statusIsSet() const { return m_StatusIsSet; }
  void unsetStatus() { m_StatusIsSet = false; }

  std::string getDetail() const { return m_Detail; }
  void setDetail(const std::string &value) {
    m_Detail = value;
    m_DetailIsSet = true;
  }
  bool detailIsSet() const { return m_DetailIsSet; }
  void unsetDetail() { m_DetailIsSet = false; }

  std::string getInstance() const { return m_Instance; }
  void setInstance(const std::string &value) {
    m_Instance = value;
    m_InstanceIsSet = true;
  }
  bool instanceIsSet() const { return m_InstanceIsSet; }
  void unsetInstance() { m_InstanceIsSet = false; }

  std::string getCause() const { return m_Cause; }
  void setCause(const std::string &value) {
    m_Cause = value;
    m_CauseIsSet = true;
  }
  bool causeIsSet() const { return m_CauseIsSet; }
  void unsetCause() { m_CauseIsSet = false; }

  // Hands out the stored list: push_back works in place but leaves invalidParamsIsSet() unchanged.
  std::vector<InvalidParam> &getInvalidParams() { return m_InvalidParams; }
  // Passing an empty list still raises the flag, so the key is written with an empty array.
  void setInvalidParams(const std::vector<InvalidParam> &value) {
    m_InvalidParams = value;
    m_InvalidParamsIsSet = true;
  }
  bool invalidParamsIsSet() const { return m_InvalidParamsIsSet; }
  // Does not hold back a filled list: with two entries left in it, the key is still written. To
  // drop the key, clear the list through getInvalidParams() as well.
  void unsetInvalidParams() { m_InvalidParamsIsSet = false; }

  std::string getSupportedFeatures() const { return m_SupportedFeatures; }
  void setSupportedFeatures(const std::string &value) {
    m_SupportedFeatures = value;
    m_SupportedFeaturesIsSet = true;
  }
  bool supportedFeaturesIsSet() const { return m_SupportedFeaturesIsSet; }
  void unsetSupportedFeatures() { m_SupportedFeaturesIsSet = false; }

  std::string getTargetScp() const { return m_TargetScp; }
  void setTargetScp(const std::string &value) {
    m_TargetScp = value;
    m_TargetScpIsSet = true;
  }
  bool targetScpIsSet() const { return m_TargetScpIsSet; }
  void unsetTargetScp() { m_TargetScpIsSet = false; }

  // Returns a copy; changes to it reach this object only through setAccessTokenError().
  AccessTokenErr getAccessTokenError() const { return m_AccessTokenError; }
  void setAccessTokenError(const AccessTokenErr &value) {
    m_AccessTokenError = value;
    m_AccessTokenErrorIsSet = true;
  }
  bool accessTokenErrorIsSet() const { return m_AccessTokenErrorIsSet; }
  void unsetAccessTokenError() { m_AccessTokenErrorIsSet = false; }

  AccessTokenReq getAccessTokenRequest() const { return m_AccessTokenRequest; }
  void setAccessTokenRequest(const AccessTokenReq &value) {
    m_AccessTokenRequest = value;
    m_AccessTokenRequestIsSet = true;
  }
  bool accessTokenRequestIsSet() const { return m_AccessTokenRequestIsSet; }
  // The nested request stays readable through its getter until it is replaced.
  void unsetAccessTokenRequest() { m_AccessTokenRequestIsSet = false; }

  std::string getNrfId() const { return m_NrfId; }
  void setNrfId(const std::string &value) {
    m_NrfId = value;
    m_NrfIdIsSet = true;
  }
  bool nrfIdIsSet() const { return m_NrfIdIsSet; }
  void unsetNrfId() { m_NrfIdIsSet = false; }

private:
  std::string m_Type;
  bool m_TypeIsSet = false;
  std::string m_Title;
  bool m_TitleIsSet = false;
  int m_Status = 0;
  bool m_StatusIsSet = false;
  std::string m_Detail;
  bool m_DetailIsSet = false;
  std::string m_Instance;
  bool m_InstanceIsSet = false;
  std::string m_Cause;
  bool m_CauseIsSet = false;
  std::vector<InvalidParam> m_InvalidParams;
  bool m_InvalidParamsIsSet = false;
  std::string m_SupportedFeatures;
  bool m_SupportedFeaturesIsSet = false;
  std::string m_TargetScp;
  bool m_TargetScpIsSet = false;
  // Held by value, so a default-built object exists here even when no token error was given.
  AccessTokenErr m_AccessTokenError;
  bool m_AccessTokenErrorIsSet = false;
  AccessTokenReq m_AccessTokenRequest;
  bool m_AccessTokenRequestIsSet = false;
  std::string m_NrfId;
  bool m_NrfIdIsSet = false;
};

// Shares the class's namespace so that nlohmann::json finds it by argument-dependent lookup.
void to_json(nlohmann::json &j, const ProblemDetails &o);
// With {"title": "x", "status": "404"} it throws at status, because text does not convert to int,
// and the title is already stored by then.
void from_json(const nlohmann::json &j, ProblemDetails &o);

} // namespace org::quillfen::server::model
