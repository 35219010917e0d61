/*
 * Pins the exact JSON text that the model classes write and the errors they give when read. Table
 * rows pair an input with an expected text, and helper templates turn a class into a plain
 * function, so one table can mix classes. The tests go from default objects through full, lenient,
 * incomplete and wrongly typed input to repeated reading into one object. The accessor cases then
 * build objects in code and show how flags and contents decide which keys are written. The
 * compile-time checks at the end fix getter return types and virtual destructors, and fail the
 * build instead of a test run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AccessTokenErr.h"
#include "AccessTokenReq.h"
#include "ClientId.h"
#include "ComparisonOperator.h"
#include "ConditionOperator.h"
#include "Inline_response_200.h"
#include "InvalidParam.h"
#include "KeyType.h"
#include "MetaSchema.h"
#include "ModelTestSupport.h"
#include "NFType.h"
#include "NotificationDescription.h"
#include "NotificationSubscription.h"
#include "PatchItem.h"
#include "PatchOperation.h"
#include "PatchResult.h"
#include "PlmnId.h"
#include "PlmnIdNid.h"
#include "ProblemDetails.h"
#include "Record.h"
#include "RecordMeta.h"
#include "RecordNotification.h"
#include "RecordOperation.h"
#include "RecordSearchResult.h"
#include "ReportItem.h"
#include "SearchComparison.h"
#include "SearchCondition.h"
#include "SearchExpression.h"
#include "Snssai.h"
#include "SubscriptionFilter.h"
#include "TagType.h"

namespace {

using namespace org::quillfen::server::model;
using model_test::readManyThenWrite;
using model_test::readThenWrite;
using model_test::writeDefault;
using PatchList = std::vector<PatchItem>;

// The library's prefix for a key that at() does not find; a row appends the rest, such as key
// 'meta' not found. The leading "error: " is not the library's own text: it keeps a failed reading
// from being mistaken for written JSON.
const std::string k403 = "error: [json.exception.out_of_range.403] ";
// Raised when a value is present but has the wrong type for its member, such as a number for a
// text.
const std::string k302 = "error: [json.exception.type_error.302] ";
// Raised when at() is called on something other than an object or array index, which here means
// that a class with a required key was given no object. RecordMeta, whose keys are all optional,
// accepts such input instead, as the lenient rows show.
const std::string k304 = "error: [json.exception.type_error.304] ";

// The row holds a function and not a model object, so rows of different classes share one type.
struct DefaultCase {
  const char *name;
  std::string (*write)();
  // Keys stand in alphabetical order because the library keeps objects in a sorted map, so the
  // whole text can be compared. Record gives {"meta":null}: the required meta is written, and a
  // RecordMeta without any key is null.
  std::string expected;
};

// Required fields always appear, optional ones never, and an object that
// writes no key is null rather than {}.
const DefaultCase kDefaults[] = {
    {"Record", writeDefault<Record>, R"({"meta":null})"},
    {"RecordMeta", writeDefault<RecordMeta>, "null"},
    {"MetaSchema", writeDefault<MetaSchema>, R"({"metaTags":[],"schemaId":""})"},
    {"TagType", writeDefault<TagType>, R"({"keyType":null,"tagName":""})"},
    {"KeyType", writeDefault<KeyType>, "null"},
    {"PatchItem", writeDefault<PatchItem>, R"({"op":null,"path":""})"},
    {"PatchOperation", writeDefault<PatchOperation>, "null"},
    {"PatchResult", writeDefault<PatchResult>, R"({"report":[]})"},
    {"ReportItem", writeDefault<ReportItem>, R"({"path":""})"},
    {"ProblemDetails", writeDefault<ProblemDetails>, "null"},
    {"InvalidParam", writeDefault<InvalidParam>, R"({"param":""})"},
    {"NotificationSubscription", writeDefault<NotificationSubscription>,
     R"({"callbackReference":"","clientId":null})"},
    {"ClientId", writeDefault<ClientId>, "null"},
    {"SubscriptionFilter", writeDefault<SubscriptionFilter>, "null"},
    {"RecordOperation", writeDefault<RecordOperation>, "null"},
    {"NotificationDescription", writeDefault<NotificationDescription>,
     R"({"operationType":null,"recordRef":""})"},
    {"RecordNotification", writeDefault<RecordNotification>,
     R"({"descriptor":{"operationType":null,"recordRef":""},"meta":null})"},
    {"Inline_response_200", writeDefault<Inline_response_200>, "null"},
    {"SearchExpression", writeDefault<SearchExpression>,
     R"({"cond":null,"op":null,"tag":"","units":[],"value":""})"},
    {"SearchCondition", writeDefault<SearchCondition>, R"({"cond":null})"},
    {"SearchComparison", writeDefault<SearchComparison>, R"({"op":null,"tag":"","value":""})"},
    {"ComparisonOperator", writeDefault<ComparisonOperator>, "null"},
    {"ConditionOperator", writeDefault<ConditionOperator>, "null"},
    {"RecordSearchResult", writeDefault<RecordSearchResult>, R"({"count":0})"},
    {"AccessTokenErr", writeDefault<AccessTokenErr>, R"({"error":""})"},
    {"AccessTokenReq", writeDefault<AccessTokenReq>,
     R"({"grant_type":"","nfInstanceId":"","scope":""})"},
    {"NFType", writeDefault<NFType>, "null"},
    {"PlmnId", writeDefault<PlmnId>, R"({"mcc":"","mnc":""})"},
    {"PlmnIdNid", writeDefault<PlmnIdNid>, R"({"mcc":"","mnc":""})"},
    {"Snssai", writeDefault<Snssai>, R"({"sst":0})"},
};

// A member that writes no key shows as null inside its owner, as clientId does in
// NotificationSubscription, while a member with required keys shows them, as descriptor does in
// RecordNotification. A new class needs its own row; the loop cannot notice that one is absent.
TEST(ModelJson, DefaultObjectsWriteExactText) {
  for (const auto &c : kDefaults) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.write(), c.expected);
  }
}

struct ReadCase {
  const char *name;
  // Reads the text into a new object and writes that object back, so what a class keeps is seen
  // through its own writing. A key that is read but not written leaves no trace here. The value of
  // a patch step is such a key, and its flag is checked among the accessor cases.
  model_test::ReadFn read;
  std::string input;
  std::string expected; // the object's writing, or "error: " and the message
};

// Errors come back as text and not as exceptions, so accepted and refused input go through the
// same comparison, and a failing row does not stop the ones after it.
void expectReads(const std::vector<ReadCase> &cases) {
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.input);
    EXPECT_EQ(c.read(c.input), c.expected);
  }
}

// Every key of every class given once: keys come back sorted, sets sorted and
// merged, lists in order, enumerations as null, unknown keys dropped.
TEST(ModelJson, FullObjectsRoundTrip) {
  // The tags {"b":["y","x","x"],"a":["1"]} come back as {"a":["1"],"b":["x","y"]}, while the list
  // ["b","a","b"] of targetNsiList keeps its order and repeats. Some keys are lost though they are
  // not unknown to the class: the value of a patch step, and blocks in RecordNotification and
  // Inline_response_200. An enumeration keeps its key and loses its content, so three operations
  // become [null,null,null]. An sst of 300 is kept, so no byte-sized limit applies on reading.
  expectReads({
      {"Record", readThenWrite<Record>,
       R"({"meta":{"ttl":"3600","callbackReference":"http://cb","tags":{"b":["y","x","x"],"a":["1"]}},)"
       R"("blocks":[{"k2":"v2","k1":"v1"},{}],"extra":1})",
       R"({"blocks":[{"k1":"v1","k2":"v2"},{}],"meta":{"callbackReference":"http://cb",)"
       R"("tags":{"a":["1"],"b":["x","y"]},"ttl":"3600"}})"},
      {"MetaSchema", readThenWrite<MetaSchema>,
       R"({"schemaId":"s1","metaTags":[{"tagName":"t1","keyType":"STRING","sort":true,"presence":false},)"
       R"({"tagName":"t2","keyType":{"x":1}}]})",
       R"({"metaTags":[{"keyType":null,"presence":false,"sort":true,"tagName":"t1"},)"
       R"({"keyType":null,"tagName":"t2"}],"schemaId":"s1"})"},
      {"patch list", readThenWrite<PatchList>,
       R"([{"op":"move","path":"/a","from":"/b","value":{"x":1}},{"op":null,"path":"/c"}])",
       R"([{"from":"/b","op":null,"path":"/a"},{"op":null,"path":"/c"}])"},
      {"PatchResult", readThenWrite<PatchResult>,
       R"({"report":[{"reason":"r","path":"/a"},{"path":"/b"}]})",
       R"({"report":[{"path":"/a","reason":"r"},{"path":"/b"}]})"},
      {"ProblemDetails", readThenWrite<ProblemDetails>,
       R"({"type":"t","title":"ti","status":404,"detail":"d","instance":"i","cause":"c",)"
       R"("invalidParams":[{"param":"p","reason":"r"}],"supportedFeatures":"sf","targetScp":"scp",)"
       R"("accessTokenError":{"error":"e","error_description":"ed","error_uri":"eu"},)"
       R"("accessTokenRequest":{"grant_type":"g","nfInstanceId":"n","scope":"s"},"nrfId":"nrf"})",
       R"({"accessTokenError":{"error":"e","error_description":"ed","error_uri":"eu"},)"
       R"("accessTokenRequest":{"grant_type":"g","nfInstanceId":"n","scope":"s"},"cause":"c","detail":"d",)"
       R"("instance":"i","invalidParams":[{"param":"p","reason":"r"}],"nrfId":"nrf","status":404,)"
       R"("supportedFeatures":"sf","targetScp":"scp","title":"ti","type":"t"})"},
      {"NotificationSubscription", readThenWrite<NotificationSubscription>,
       R"({"clientId":{"nfId":"n1","nfSetId":"s1"},"callbackReference":"cb","expiry":"2030",)"
       R"("subFilter":{"monitoredResourceUris":["u2","u1"],"operations":["CREATE",1,null]},"supportedFeatures":"f"})",
       R"({"callbackReference":"cb","clientId":{"nfId":"n1","nfSetId":"s1"},"expiry":"2030",)"
       R"("subFilter":{"monitoredResourceUris":["u2","u1"],"operations":[null,null,null]},"supportedFeatures":"f"})"},
      {"RecordNotification", readThenWrite<RecordNotification>,
       R"({"descriptor":{"recordRef":"r","operationType":"CREATED","subscriptionId":"sub"},)"
       R"("meta":{"ttl":"1"},"blocks":[{"a":"b"}]})",
       R"({"descriptor":{"operationType":null,"recordRef":"r","subscriptionId":"sub"},"meta":{"ttl":"1"}})"},
      {"Inline_response_200", readThenWrite<Inline_response_200>, R"({"blocks":[1]})", "null"},
      {"SearchExpression", readThenWrite<SearchExpression>,
       R"({"cond":"AND","units":[{"cond":1,"units":[],"op":"EQ","tag":"t2","value":"v2","schemaId":"s2"}],)"
       R"("schemaId":"s","op":"EQ","tag":"t","value":"v"})",
       R"({"cond":null,"op":null,"schemaId":"s","tag":"t",)"
       R"("units":[{"cond":null,"op":null,"schemaId":"s2","tag":"t2","units":[],"value":"v2"}],"value":"v"})"},
      {"SearchCondition", readThenWrite<SearchCondition>, R"({"cond":"OR","schemaId":"s"})",
       R"({"cond":null,"schemaId":"s"})"},
      {"SearchComparison", readThenWrite<SearchComparison>, R"({"op":"LT","tag":"t","value":"v"})",
       R"({"op":null,"tag":"t","value":"v"})"},
      {"RecordSearchResult", readThenWrite<RecordSearchResult>,
       R"({"count":7,"references":["r2","r1"],"supportedFeatures":"f"})",
       R"({"count":7,"references":["r2","r1"],"supportedFeatures":"f"})"},
      {"AccessTokenReq", readThenWrite<AccessTokenReq>,
       R"({"grant_type":"client_credentials","nfInstanceId":"n","nfType":"UDSF","targetNfType":"NRF",)"
       R"("scope":"s","targetNfInstanceId":"tn","requesterPlmn":{"mcc":"001","mnc":"01"},)"
       R"("requesterPlmnList":[{"mcc":"002","mnc":"02"}],"requesterSnssaiList":[{"sst":1,"sd":"A"}],)"
       R"("requesterFqdn":"f","requesterSnpnList":[{"mcc":"003","mnc":"03","nid":"N"}],)"
       R"("targetPlmn":{"mcc":"004","mnc":"04"},"targetSnssaiList":[{"sst":2}],"targetNsiList":["b","a","b"],)"
       R"("targetNfSetId":"ts","targetNfServiceSetId":"tss","hnrfAccessTokenUri":"h"})",
       R"({"grant_type":"client_credentials","hnrfAccessTokenUri":"h","nfInstanceId":"n","nfType":null,)"
       R"("requesterFqdn":"f","requesterPlmn":{"mcc":"001","mnc":"01"},"requesterPlmnList":[{"mcc":"002","mnc":"02"}],)"
       R"("requesterSnpnList":[{"mcc":"003","mnc":"03","nid":"N"}],"requesterSnssaiList":[{"sd":"A","sst":1}],)"
       R"("scope":"s","targetNfInstanceId":"tn","targetNfServiceSetId":"tss","targetNfSetId":"ts",)"
       R"("targetNfType":null,"targetNsiList":["b","a","b"],"targetPlmn":{"mcc":"004","mnc":"04"},)"
       R"("targetSnssaiList":[{"sst":2}]})"},
      {"PlmnIdNid", readThenWrite<PlmnIdNid>, R"({"nid":"","mnc":"2","mcc":"1"})",
       R"({"mcc":"1","mnc":"2","nid":""})"},
      {"Snssai", readThenWrite<Snssai>, R"({"sst":300,"sd":"ff"})", R"({"sd":"ff","sst":300})"},
  });
}

// Values that are accepted though they hold nothing or are not the obvious type.
TEST(ModelJson, LenientReadings) {
  // Floats for an int member are cut toward zero and held to the int range: 404.7 gives 404, -2.9
  // gives -2, and 1e300 gives 2147483647. The limit matters because converting a double outside
  // the int range is undefined behaviour in C++. An optional key counts as given by being there,
  // whatever it holds: subFilter 5 is written back as null, and an empty list as []. A class
  // without required keys takes even an array or a string and stays empty, so a meta of 5 is no
  // error.
  expectReads({
      {"Record meta not an object", readThenWrite<Record>, R"({"meta":5})", R"({"meta":null})"},
      {"Record meta null", readThenWrite<Record>, R"({"meta":null})", R"({"meta":null})"},
      {"Record empty blocks are given", readThenWrite<Record>, R"({"meta":{},"blocks":[]})",
       R"({"blocks":[],"meta":null})"},
      {"all-optional class from an array", readThenWrite<RecordMeta>, "[1,2]", "null"},
      {"all-optional class from a string", readThenWrite<ClientId>, R"("x")", "null"},
      {"filter from null", readThenWrite<SubscriptionFilter>, "null", "null"},
      {"clientId of any type", readThenWrite<NotificationSubscription>,
       R"({"clientId":[1],"callbackReference":"c"})",
       R"({"callbackReference":"c","clientId":null})"},
      {"subFilter not an object is still given", readThenWrite<NotificationSubscription>,
       R"({"clientId":{},"callbackReference":"c","subFilter":5})",
       R"({"callbackReference":"c","clientId":null,"subFilter":null})"},
      {"tag sort false is given", readThenWrite<TagType>,
       R"({"tagName":"t","keyType":null,"sort":false})",
       R"({"keyType":null,"sort":false,"tagName":"t"})"},
      {"integer from a float", readThenWrite<ProblemDetails>, R"({"status":404.7})",
       R"({"status":404})"},
      {"integer from a negative float", readThenWrite<Snssai>, R"({"sst":-2.9})", R"({"sst":-2})"},
      {"integer from a float above int", readThenWrite<ProblemDetails>, R"({"status":1e300})",
       R"({"status":2147483647})"},
      {"integer from a float below int", readThenWrite<Snssai>, R"({"sst":-1e300})",
       R"({"sst":-2147483648})"},
      {"integer from 2^31", readThenWrite<RecordSearchResult>, R"({"count":2147483648.0})",
       R"({"count":2147483647})"},
      {"integer from just inside the ends", readThenWrite<Snssai>, R"({"sst":-2147483648.9})",
       R"({"sst":-2147483648})"},
      {"count from just below 2^31", readThenWrite<RecordSearchResult>, R"({"count":2147483647.9})",
       R"({"count":2147483647})"},
      {"integer from a boolean", readThenWrite<Snssai>, R"({"sst":true})", R"({"sst":1})"},
      {"count from a float", readThenWrite<RecordSearchResult>, R"({"count":2.9})",
       R"({"count":2})"},
      {"empty optional list read", readThenWrite<ProblemDetails>, R"({"invalidParams":[]})",
       R"({"invalidParams":[]})"},
      {"empty references read", readThenWrite<RecordSearchResult>, R"({"count":0,"references":[]})",
       R"({"count":0,"references":[]})"},
      {"empty patch list", readThenWrite<PatchList>, "[]", "[]"},
      {"unknown keys ignored", readThenWrite<PlmnId>, R"({"mcc":"1","mnc":"2","x":{"y":[]}})",
       R"({"mcc":"1","mnc":"2"})"},
      {"value-less from an object", readThenWrite<KeyType>, R"({"a":1})", "null"},
      {"value-less from a number", readThenWrite<NFType>, "5", "null"},
      {"value-less from a string", readThenWrite<ConditionOperator>, R"("AND")", "null"},
      {"value-less from an array", readThenWrite<RecordOperation>, "[1]", "null"},
      {"no-value member from anything", readThenWrite<Inline_response_200>, "[true]", "null"},
  });
}

// The first missing required key in declaration order is the one reported,
// at whatever depth it stands.
TEST(ModelJson, FirstFailingKeyIsReported) {
  // Order decides when several things are wrong. {"blocks":5} for a Record reports the missing
  // meta and not the bad blocks. In SearchExpression the condition keys come before the comparison
  // keys: without them 'cond' is reported, while {"cond":1,"units":[]} gets as far as 'op'. The
  // message has the key name without a path, so a fault inside metaTags reads the same as one at
  // the top level. Reading the keys of a class in another order changes these texts.
  expectReads({
      {"Record", readThenWrite<Record>, "{}", k403 + "key 'meta' not found"},
      {"Record, blocks bad too", readThenWrite<Record>, R"({"blocks":5})",
       k403 + "key 'meta' not found"},
      {"MetaSchema without metaTags", readThenWrite<MetaSchema>, R"({"schemaId":"s1"})",
       k403 + "key 'metaTags' not found"},
      {"MetaSchema without schemaId", readThenWrite<MetaSchema>, R"({"metaTags":[]})",
       k403 + "key 'schemaId' not found"},
      {"TagType without keyType", readThenWrite<MetaSchema>,
       R"({"schemaId":"s","metaTags":[{"tagName":"t"}]})", k403 + "key 'keyType' not found"},
      {"TagType without tagName", readThenWrite<TagType>, R"({"keyType":1})",
       k403 + "key 'tagName' not found"},
      {"patch step without op", readThenWrite<PatchList>, R"([{"path":"/a"}])",
       k403 + "key 'op' not found"},
      {"patch step without path", readThenWrite<PatchList>, R"([{"op":"add"}])",
       k403 + "key 'path' not found"},
      {"PatchResult", readThenWrite<PatchResult>, "{}", k403 + "key 'report' not found"},
      {"ReportItem", readThenWrite<ReportItem>, R"({"reason":"r"})", k403 + "key 'path' not found"},
      {"InvalidParam inside ProblemDetails", readThenWrite<ProblemDetails>,
       R"({"invalidParams":[{"reason":"r"}]})", k403 + "key 'param' not found"},
      {"AccessTokenErr inside ProblemDetails", readThenWrite<ProblemDetails>,
       R"({"accessTokenError":{}})", k403 + "key 'error' not found"},
      {"AccessTokenReq inside ProblemDetails", readThenWrite<ProblemDetails>,
       R"({"accessTokenRequest":{"scope":"s"}})", k403 + "key 'grant_type' not found"},
      {"NotificationSubscription", readThenWrite<NotificationSubscription>, "{}",
       k403 + "key 'clientId' not found"},
      {"NotificationSubscription without callback", readThenWrite<NotificationSubscription>,
       R"({"clientId":{}})", k403 + "key 'callbackReference' not found"},
      {"NotificationDescription", readThenWrite<NotificationDescription>, "{}",
       k403 + "key 'recordRef' not found"},
      {"NotificationDescription without operationType", readThenWrite<NotificationDescription>,
       R"({"recordRef":"r"})", k403 + "key 'operationType' not found"},
      {"RecordNotification", readThenWrite<RecordNotification>, R"({"meta":{}})",
       k403 + "key 'descriptor' not found"},
      {"RecordNotification without meta", readThenWrite<RecordNotification>,
       R"({"descriptor":{"recordRef":"r","operationType":null}})", k403 + "key 'meta' not found"},
      {"RecordNotification nested", readThenWrite<RecordNotification>,
       R"({"descriptor":{"recordRef":"r"},"meta":{}})", k403 + "key 'operationType' not found"},
      {"SearchExpression without comparison", readThenWrite<SearchExpression>,
       R"({"cond":1,"units":[]})", k403 + "key 'op' not found"},
      {"SearchExpression without condition", readThenWrite<SearchExpression>,
       R"({"op":1,"tag":"t","value":"v"})", k403 + "key 'cond' not found"},
      {"SearchExpression without value", readThenWrite<SearchExpression>,
       R"({"cond":1,"units":[],"op":1,"tag":"t"})", k403 + "key 'value' not found"},
      {"SearchExpression nested without units", readThenWrite<SearchExpression>,
       R"({"cond":1,"units":[{"cond":1,"op":1,"tag":"t","value":"v"}],"op":1,"tag":"t","value":"v"})",
       k403 + "key 'units' not found"},
      {"SearchCondition", readThenWrite<SearchCondition>, R"({"schemaId":"s"})",
       k403 + "key 'cond' not found"},
      {"SearchComparison", readThenWrite<SearchComparison>, R"({"tag":"t"})",
       k403 + "key 'op' not found"},
      {"SearchComparison without tag", readThenWrite<SearchComparison>, R"({"op":1,"value":"v"})",
       k403 + "key 'tag' not found"},
      {"SearchComparison without value", readThenWrite<SearchComparison>, R"({"op":1,"tag":"t"})",
       k403 + "key 'value' not found"},
      {"RecordSearchResult", readThenWrite<RecordSearchResult>, "{}",
       k403 + "key 'count' not found"},
      {"AccessTokenErr", readThenWrite<AccessTokenErr>, R"({"error_uri":"u"})",
       k403 + "key 'error' not found"},
      {"AccessTokenReq", readThenWrite<AccessTokenReq>, "{}", k403 + "key 'grant_type' not found"},
      {"AccessTokenReq without nfInstanceId", readThenWrite<AccessTokenReq>,
       R"({"grant_type":"g","scope":"s"})", k403 + "key 'nfInstanceId' not found"},
      {"AccessTokenReq without scope", readThenWrite<AccessTokenReq>,
       R"({"grant_type":"g","nfInstanceId":"n","nfType":1})", k403 + "key 'scope' not found"},
      {"Snssai inside a list", readThenWrite<AccessTokenReq>,
       R"({"grant_type":"g","nfInstanceId":"n","scope":"s","requesterSnssaiList":[{}]})",
       k403 + "key 'sst' not found"},
      {"PlmnId member", readThenWrite<AccessTokenReq>,
       R"({"grant_type":"g","nfInstanceId":"n","scope":"s","targetPlmn":{"mcc":"1"}})",
       k403 + "key 'mnc' not found"},
      {"PlmnId", readThenWrite<PlmnId>, R"({"mnc":"1"})", k403 + "key 'mcc' not found"},
      {"PlmnIdNid", readThenWrite<PlmnIdNid>, R"({"mcc":"1"})", k403 + "key 'mnc' not found"},
      {"Snssai", readThenWrite<Snssai>, R"({"sd":"x"})", k403 + "key 'sst' not found"},
  });
}

// Each wrong JSON type gives the library's text with the type name; an
// optional key present with null counts as given and fails like any other.
TEST(ModelJson, WrongTypesAreRefused) {
  // The two errors tell the level apart: 304 when the value for a whole class is no object, 302
  // when a member or list has the wrong type. The first failing member decides, so
  // {"schemaId":1,"metaTags":5} names the string and not the array. Leniency goes one way: an int
  // member takes true as 1, but presence refuses 1, and digits in quotes are not read as a number.
  expectReads({
      {"Record from an array", readThenWrite<Record>, "[]", k304 + "cannot use at() with array"},
      {"Record from a string", readThenWrite<Record>, R"("x")",
       k304 + "cannot use at() with string"},
      {"Record from null", readThenWrite<Record>, "null", k304 + "cannot use at() with null"},
      {"Record from a number", readThenWrite<Record>, "5", k304 + "cannot use at() with number"},
      {"Record from a boolean", readThenWrite<Record>, "true",
       k304 + "cannot use at() with boolean"},
      {"ttl a number", readThenWrite<Record>, R"({"meta":{"ttl":3600}})",
       k302 + "type must be string, but is number"},
      {"ttl null", readThenWrite<Record>, R"({"meta":{"ttl":null}})",
       k302 + "type must be string, but is null"},
      {"callbackReference an array", readThenWrite<RecordMeta>, R"({"callbackReference":[]})",
       k302 + "type must be string, but is array"},
      {"tags an array", readThenWrite<RecordMeta>, R"({"tags":[]})",
       k302 + "type must be object, but is array"},
      {"tag value a string", readThenWrite<RecordMeta>, R"({"tags":{"a":"x"}})",
       k302 + "type must be array, but is string"},
      {"tag value element a number", readThenWrite<RecordMeta>, R"({"tags":{"a":[1]}})",
       k302 + "type must be string, but is number"},
      {"blocks an object", readThenWrite<Record>, R"({"meta":{},"blocks":{"k":"v"}})",
       k302 + "type must be array, but is object"},
      {"block a string", readThenWrite<Record>, R"({"meta":{},"blocks":["x"]})",
       k302 + "type must be object, but is string"},
      {"block value a number", readThenWrite<Record>, R"({"meta":{},"blocks":[{"k":1}]})",
       k302 + "type must be string, but is number"},
      {"schemaId a number", readThenWrite<MetaSchema>, R"({"schemaId":1,"metaTags":5})",
       k302 + "type must be string, but is number"},
      {"metaTags an object", readThenWrite<MetaSchema>, R"({"schemaId":"s","metaTags":{}})",
       k302 + "type must be array, but is object"},
      {"metaTags element a string", readThenWrite<MetaSchema>,
       R"({"schemaId":"s","metaTags":["x"]})", k304 + "cannot use at() with string"},
      {"sort a string", readThenWrite<TagType>, R"({"tagName":"t","keyType":0,"sort":"true"})",
       k302 + "type must be boolean, but is string"},
      {"presence a number", readThenWrite<TagType>, R"({"tagName":"t","keyType":0,"presence":1})",
       k302 + "type must be boolean, but is number"},
      {"patch body an object", readThenWrite<PatchList>, R"({"op":"add","path":"/a"})",
       k302 + "type must be array, but is object"},
      {"patch step a string", readThenWrite<PatchList>, R"(["x"])",
       k304 + "cannot use at() with string"},
      {"patch from a number", readThenWrite<PatchList>, R"([{"op":"move","path":"/a","from":5}])",
       k302 + "type must be string, but is number"},
      {"patch path null", readThenWrite<PatchList>, R"([{"op":1,"path":null}])",
       k302 + "type must be string, but is null"},
      {"report an object", readThenWrite<PatchResult>, R"({"report":{}})",
       k302 + "type must be array, but is object"},
      {"status a string", readThenWrite<ProblemDetails>, R"({"status":"404"})",
       k302 + "type must be number, but is string"},
      {"status null", readThenWrite<ProblemDetails>, R"({"status":null})",
       k302 + "type must be number, but is null"},
      {"status an object", readThenWrite<ProblemDetails>, R"({"status":{}})",
       k302 + "type must be number, but is object"},
      {"invalidParams an object", readThenWrite<ProblemDetails>, R"({"invalidParams":{}})",
       k302 + "type must be array, but is object"},
      {"invalid parameter a number", readThenWrite<ProblemDetails>, R"({"invalidParams":[5]})",
       k304 + "cannot use at() with number"},
      {"title a number", readThenWrite<ProblemDetails>, R"({"title":5})",
       k302 + "type must be string, but is number"},
      {"subscription from an array", readThenWrite<NotificationSubscription>, "[]",
       k304 + "cannot use at() with array"},
      {"nfId a number", readThenWrite<NotificationSubscription>,
       R"({"clientId":{"nfId":5},"callbackReference":"c"})",
       k302 + "type must be string, but is number"},
      {"expiry a number", readThenWrite<NotificationSubscription>,
       R"({"clientId":{},"callbackReference":"c","expiry":1})",
       k302 + "type must be string, but is number"},
      {"operations a string", readThenWrite<SubscriptionFilter>, R"({"operations":"x"})",
       k302 + "type must be array, but is string"},
      {"monitored URI a number", readThenWrite<SubscriptionFilter>,
       R"({"monitoredResourceUris":[1]})", k302 + "type must be string, but is number"},
      {"description from a string", readThenWrite<NotificationDescription>, R"("s")",
       k304 + "cannot use at() with string"},
      {"subscriptionId a number", readThenWrite<NotificationDescription>,
       R"({"recordRef":"r","operationType":1,"subscriptionId":1})",
       k302 + "type must be string, but is number"},
      {"notification from a number", readThenWrite<RecordNotification>, "1",
       k304 + "cannot use at() with number"},
      {"units a string", readThenWrite<SearchExpression>,
       R"({"cond":1,"units":"x","op":1,"tag":"t","value":"v"})",
       k302 + "type must be array, but is string"},
      {"expression schemaId a number", readThenWrite<SearchExpression>,
       R"({"cond":1,"units":[],"schemaId":1,"op":1,"tag":"t","value":"v"})",
       k302 + "type must be string, but is number"},
      {"expression from null", readThenWrite<SearchExpression>, "null",
       k304 + "cannot use at() with null"},
      {"condition from a number", readThenWrite<SearchCondition>, "5",
       k304 + "cannot use at() with number"},
      {"comparison from an array", readThenWrite<SearchComparison>, "[]",
       k304 + "cannot use at() with array"},
      {"count a string of digits", readThenWrite<RecordSearchResult>, R"({"count":"2"})",
       k302 + "type must be number, but is string"},
      {"references an object", readThenWrite<RecordSearchResult>, R"({"count":1,"references":{}})",
       k302 + "type must be array, but is object"},
      {"reference a number", readThenWrite<RecordSearchResult>, R"({"count":1,"references":[1]})",
       k302 + "type must be string, but is number"},
      {"search result from an array", readThenWrite<RecordSearchResult>, "[]",
       k304 + "cannot use at() with array"},
      {"error_uri null", readThenWrite<AccessTokenErr>, R"({"error":"e","error_uri":null})",
       k302 + "type must be string, but is null"},
      {"token error from an array", readThenWrite<AccessTokenErr>, "[]",
       k304 + "cannot use at() with array"},
      {"snpn list an object", readThenWrite<AccessTokenReq>,
       R"({"grant_type":"g","nfInstanceId":"n","scope":"s","requesterSnpnList":{}})",
       k302 + "type must be array, but is object"},
      {"nsi a number", readThenWrite<AccessTokenReq>,
       R"({"grant_type":"g","nfInstanceId":"n","scope":"s","targetNsiList":[5]})",
       k302 + "type must be string, but is number"},
      {"PlmnId from an array", readThenWrite<PlmnId>, "[]", k304 + "cannot use at() with array"},
      {"PlmnId from null", readThenWrite<PlmnId>, "null", k304 + "cannot use at() with null"},
      {"nid null", readThenWrite<PlmnIdNid>, R"({"mcc":"1","mnc":"2","nid":null})",
       k302 + "type must be string, but is null"},
      {"sst a string of digits", readThenWrite<Snssai>, R"({"sst":"1"})",
       k302 + "type must be number, but is string"},
      {"sd a number", readThenWrite<Snssai>, R"({"sst":1,"sd":2})",
       k302 + "type must be string, but is number"},
  });
}

// The texts are read one after the other into the same object, so a row shows what an earlier
// reading leaves behind.
struct ReadManyCase {
  const char *name;
  model_test::ReadManyFn read;
  // The first text sets up the state and the next one changes it. A single text is enough where
  // the row is about what a failed reading leaves in a new object.
  std::vector<std::string> inputs;
  // The object's final writing. A failed reading puts its error text and " | " in front, so the
  // message and the state after the failure are checked together.
  std::string expected;
};

// Reading never resets: absent optional keys keep earlier values and flags,
// fields before a failure keep their new values, and a list is replaced only
// once all of its elements were read.
TEST(ModelJson, ReadingIntoAUsedObject) {
  // In the failing block row, the second text sets ttl to x, reads {"a":"b"} and then fails on
  // {"c":1}. The new list is dropped whole, so the old block is written beside the new ttl. In the
  // nested expression row the tag stays t, since units are read before tag. A flag rises once its
  // own value was read: a nid of null leaves no nid key, while nfType is written although scope
  // fails later. To get the content of one text alone, read it into a new object.
  const ReadManyCase cases[] = {
      {"absent optional keeps value and flag",
       readManyThenWrite<RecordMeta>,
       {R"({"ttl":"a","callbackReference":"c"})", R"({"ttl":"b"})"},
       R"({"callbackReference":"c","ttl":"b"})"},
      {"meta read in place, blocks kept",
       readManyThenWrite<Record>,
       {R"({"meta":{"ttl":"a"},"blocks":[{"k":"v"}]})", R"({"meta":{"tags":{}}})"},
       R"({"blocks":[{"k":"v"}],"meta":{"tags":{},"ttl":"a"}})"},
      {"failing block keeps old list",
       readManyThenWrite<Record>,
       {R"({"meta":{},"blocks":[{"k":"v"}]})",
        R"({"meta":{"ttl":"x"},"blocks":[{"a":"b"},{"c":1}]})"},
       k302 + "type must be string, but is number | " +
           R"({"blocks":[{"k":"v"}],"meta":{"ttl":"x"}})"},
      {"failing nested expression keeps old units",
       readManyThenWrite<SearchExpression>,
       {R"({"cond":1,"units":[{"cond":1,"units":[],"op":1,"tag":"old","value":"v"}],"op":1,"tag":"t","value":"v"})",
        R"({"cond":1,"units":[{"cond":1,"op":1,"tag":"new","value":"v"}],"op":1,"tag":"t2","value":"v2"})"},
       k403 + "key 'units' not found | " +
           R"({"cond":null,"op":null,"tag":"t","units":[{"cond":null,"op":null,"tag":"old","units":[],"value":"v"}],"value":"v"})"},
      {"fields before a missing key stay read",
       readManyThenWrite<PlmnId>,
       {R"({"mcc":"1","mnc":"2"})", R"({"mcc":"9"})"},
       k403 + "key 'mnc' not found | " + R"({"mcc":"9","mnc":"2"})"},
      {"failed optional leaves its flag",
       readManyThenWrite<PlmnIdNid>,
       {R"({"mcc":"1","mnc":"2"})", R"({"mcc":"3","mnc":"4","nid":null})"},
       k302 + "type must be string, but is null | " + R"({"mcc":"3","mnc":"4"})"},
      {"flag of a read enumeration survives a later failure",
       readManyThenWrite<AccessTokenReq>,
       {R"({"grant_type":"g2","nfInstanceId":"n2","nfType":1})"},
       k403 + "key 'scope' not found | " +
           R"({"grant_type":"g2","nfInstanceId":"n2","nfType":null,"scope":""})"},
      {"failing list keeps old list and flag",
       readManyThenWrite<AccessTokenReq>,
       {R"({"grant_type":"g","nfInstanceId":"n","scope":"s","targetNsiList":["a"]})",
        R"({"grant_type":"g","nfInstanceId":"n","scope":"s","targetNsiList":["b",5]})"},
       k302 + "type must be string, but is number | " +
           R"({"grant_type":"g","nfInstanceId":"n","scope":"s","targetNsiList":["a"]})"},
      {"member object read in place",
       readManyThenWrite<ProblemDetails>,
       {R"({"accessTokenError":{"error":"e","error_uri":"u"}})",
        R"({"accessTokenError":{"error":"f"}})"},
       R"({"accessTokenError":{"error":"f","error_uri":"u"}})"},
      {"absent list keeps list and flag",
       readManyThenWrite<SubscriptionFilter>,
       {R"({"monitoredResourceUris":[]})", "{}"},
       R"({"monitoredResourceUris":[]})"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.read(c.inputs), c.expected);
  }
}

// A row carries code instead of input, and expected joins written JSON, getter values and flags
// into one text.
struct AccessorCase {
  const char *name;
  // A lambda fits here if it captures nothing and returns exactly std::string; one that returned a
  // bare literal would not compile.
  std::string (*run)();
  std::string expected;
};

// The leading space parts the word from what stands before it, so a row made of flags alone starts
// with a space, as in " unset unset".
std::string flag(bool isSet) { return isSet ? " set" : " unset"; }

// Clearing a flag keeps the value; lists changed in place are written though
// their flag stays false; an emptied list is written only while flagged.
TEST(ModelJson, AccessorsAndFlags) {
  // The rows show two rules for optional keys. A text or number is written when its flag is set,
  // whatever it holds; a list or map is written when its flag is set or it is not empty.
  const AccessorCase cases[] = {
      {"unset keeps the value",
       [] {
         RecordMeta m;
         m.setTtl("x");
         // The object now writes no key and so gives null, while getTtl still returns x. Code that
         // uses the getter has to ask ttlIsSet to know whether the text counts as given.
         m.unsetTtl();
         return nlohmann::json(m).dump() + " " + m.getTtl() + flag(m.ttlIsSet());
       },
       "null x unset"},
      {"tags filled in place",
       [] {
         RecordMeta m;
         // The getter gives a reference into the object, so no setter runs and tagsIsSet stays
         // false. The key is written because the map is not empty; a caller that tests the flag
         // alone would miss these tags.
         m.getTags()["a"].insert("v");
         return nlohmann::json(m).dump() + flag(m.tagsIsSet());
       },
       R"({"tags":{"a":["v"]}} unset)"},
      {"status zero is written while set",
       [] {
         ProblemDetails p;
         // getStatus returns 0 even after the clearing below, so the number cannot tell a given
         // status from an absent one. The flag does: the same 0 is written while it is set and
         // left out afterwards.
         p.setStatus(0);
         const std::string set = nlohmann::json(p).dump();
         p.unsetStatus();
         return set + " " + nlohmann::json(p).dump() + " " + std::to_string(p.getStatus());
       },
       R"({"status":0} null 0)"},
      {"invalid parameters added in place",
       [] {
         ProblemDetails p;
         // Adds a default InvalidParam, which writes its required param as empty text. The list
         // appears for its content, as the tags did.
         p.getInvalidParams().emplace_back();
         return nlohmann::json(p).dump() + flag(p.invalidParamsIsSet());
       },
       R"({"invalidParams":[{"param":""}]} unset)"},
      {"unflagged list written while non-empty only",
       [] {
         SubscriptionFilter f;
         // The setter fills the list and raises the flag; the next line lowers the flag and leaves
         // u in place. A list with content and no flag is still written.
         f.setMonitoredResourceUris({"u"});
         f.unsetMonitoredResourceUris();
         const std::string full = nlohmann::json(f).dump();
         // With neither flag nor content the key goes, and since no other key is set the whole
         // filter becomes null.
         f.getMonitoredResourceUris().clear();
         return full + " " + nlohmann::json(f).dump();
       },
       R"({"monitoredResourceUris":["u"]} null)"},
      {"flagged empty list is written",
       [] {
         AccessTokenReq r;
         // An empty list given to the setter means given but empty, and is written as []. With the
         // next line this covers both ways for a list to appear: a flag without content, and
         // content without a flag.
         r.setRequesterSnssaiList({});
         r.getRequesterPlmnList().emplace_back();
         return nlohmann::json(r).dump();
       },
       R"({"grant_type":"","nfInstanceId":"","requesterPlmnList":[{"mcc":"","mnc":""}],)"
       R"("requesterSnssaiList":[],"scope":""})"},
      {"underscore clearers",
       [] {
         AccessTokenErr e;
         e.setErrorDescription("d");
         e.setErrorUri("u");
         // The clearers keep the underscore of the JSON key, while the setters and getters drop
         // it.
         e.unsetError_description();
         // Taken between the two clearings to show that each touches its own key: error_uri is
         // still written here and gone afterwards. The getters then give d and u, joined to du.
         const std::string one = nlohmann::json(e).dump();
         e.unsetError_uri();
         return one + " " + nlohmann::json(e).dump() + " " + e.getErrorDescription() +
                e.getErrorUri();
       },
       R"({"error":"","error_uri":"u"} {"error":""} du)"},
      {"empty optional text is written",
       [] {
         PlmnIdNid p;
         // Optional text goes by its flag and not by its length, so a given text of no characters
         // is written as "", while an unset one has no key.
         p.setNid("");
         ReportItem r;
         r.setReason("");
         return nlohmann::json(p).dump() + " " + nlohmann::json(r).dump();
       },
       R"({"mcc":"","mnc":"","nid":""} {"path":"","reason":""})"},
      {"enumeration setter sets the flag",
       [] {
         AccessTokenReq r;
         // The value itself is written as null, so the presence of the key is all that shows it
         // was given. nfType was not set and leaves no key.
         r.setTargetNfType(NFType());
         return nlohmann::json(r).dump();
       },
       R"({"grant_type":"","nfInstanceId":"","scope":"","targetNfType":null})"},
      {"required setters touch no flag",
       [] {
         NotificationSubscription s;
         s.setCallbackReference("cb");
         ClientId id;
         // nfSetId is optional in ClientId, so its flag has to travel with id into the
         // subscription. Without the flag, clientId would be written as null.
         id.setNfSetId("set");
         s.setClientId(id);
         s.setExpiry("");
         return nlohmann::json(s).dump();
       },
       R"({"callbackReference":"cb","clientId":{"nfSetId":"set"},"expiry":""})"},
      {"copies keep flags",
       [] {
         TagType t;
         t.setSort(false);
         const TagType copy = t;
         TagType assigned;
         // Assignment is tested besides the copy construction above, so both must carry value and
         // flag. A sort of false shows whether the flag came along, as the value alone could pass
         // for absent; presence stays unset, so copying raises no flag.
         assigned = copy;
         return nlohmann::json(assigned).dump() + flag(assigned.sortIsSet()) +
                flag(assigned.presenceIsSet());
       },
       R"({"keyType":null,"sort":false,"tagName":""} set unset)"},
      {"getBlocks hands out a copy",
       [] {
         Record r;
         r.setBlocks({{{"k", "v"}}});
         // The const reference selects the const getter, whose return by value is asserted after
         // this test.
         const Record &view = r;
         auto blocks = view.getBlocks();
         // The changed entry and the added block stay in the local list, so r still writes one
         // block with k as v. Edits made on such a copy have to be handed back through setBlocks
         // to take effect.
         blocks[0]["k"] = "changed";
         blocks.emplace_back();
         return nlohmann::json(r).dump();
       },
       R"({"blocks":[{"k":"v"}],"meta":null})"},
      {"patch value presence",
       [] {
         // The first step has a value of null, the second has no value key. Null counts as given,
         // so a user of the step has to ask valueIsSet and cannot go by the content.
         PatchList steps =
             nlohmann::json::parse(R"([{"op":1,"path":"/a","value":null},{"op":1,"path":"/b"}])");
         const std::string read = flag(steps[0].valueIsSet()) + flag(steps[1].valueIsSet());
         // Reads into a step already in use. The new text has no value key, and reading leaves the
         // earlier flag alone, so it is still set until the clearer below lowers it.
         nlohmann::json::parse(R"({"op":1,"path":"/c"})").get_to(steps[0]);
         const std::string reread = flag(steps[0].valueIsSet());
         steps[0].unsetValue();
         return read + reread + flag(steps[0].valueIsSet());
       },
       " set unset set unset"},
      {"blocks key of a notification is ignored",
       [] {
         // blocks is named once as a list and once, below, as an object; neither raises a flag or
         // an error. descriptor and meta are present because the notification cannot be read
         // without them.
         RecordNotification n = nlohmann::json::parse(
             R"({"descriptor":{"recordRef":"r","operationType":null},"meta":{},"blocks":[]})");
         Inline_response_200 i = nlohmann::json::parse(R"({"blocks":{}})");
         return flag(n.blocksIsSet()) + flag(i.blocksIsSet());
       },
       " unset unset"},
      {"copied expression tree is independent",
       [] {
         SearchExpression root;
         root.getUnits().emplace_back();
         // The copy must take the child along and not share it. Setting x on the copied child
         // leaves the root's child with an empty tag, so the text is 1 for the root's child count,
         // then nothing, then x.
         SearchExpression copy = root;
         copy.getUnits()[0].setTag("x");
         return std::to_string(root.getUnits().size()) + root.getUnits()[0].getTag() +
                copy.getUnits()[0].getTag();
       },
       "1x"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The lambdas build their objects anew on each call, so the rows do not depend on their order.
    EXPECT_EQ(c.run(), c.expected);
  }
}

// Other subsystems depend on these exact forms.
static_assert(std::is_same_v<decltype(std::declval<const Record &>().getBlocks()),
                             std::vector<std::map<std::string, std::string>>>);
// By value, so the result stays usable after the record is gone, and editing it does not change
// the record. decltype asks for the type alone; no Record is built.
static_assert(std::is_same_v<decltype(std::declval<const Record &>().getMeta()), RecordMeta>);
// This reference is what lets tags be filled in place. The set sorts and merges the values, so
// ["y","x","x"] ends as x and y.
static_assert(std::is_same_v<decltype(std::declval<RecordMeta &>().getTags()),
                             std::map<std::string, std::set<std::string>> &>);
// Changes made through this reference reach the schema itself, and the vector keeps the tags in
// the order they were read.
static_assert(
    std::is_same_v<decltype(std::declval<MetaSchema &>().getMetaTags()), std::vector<TagType> &>);
// A plain bool cannot say whether sort was given; that is asked through sortIsSet.
static_assert(std::is_same_v<decltype(std::declval<const TagType &>().isSort()), bool>);
// The lenient reading stops at 2147483647 to fit this type, so a wider type would need other
// limits there.
static_assert(std::is_same_v<decltype(std::declval<const ProblemDetails &>().getStatus()), int>);
// Deleting a derived object through a pointer to its base is undefined behaviour unless the base
// has a virtual destructor. The check covers one class that writes no value of its own and one
// that has members.
static_assert(std::has_virtual_destructor_v<KeyType> && std::has_virtual_destructor_v<Record>);

} // namespace
