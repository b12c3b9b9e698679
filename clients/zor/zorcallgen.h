// The macros that turn the rows of zorcalls.inc into declarations and
// bodies: the argument lists of a row become parameter lists, argument
// lists and the request's SetValue calls.
#pragma once

#define ZOR_CAT_(a, b) a##b
#define ZOR_CAT(a, b) ZOR_CAT_(a, b)

// Number of arguments, 0 to 10.
#define ZOR_COUNT_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, n, ...) n
#define ZOR_COUNT(...) ZOR_COUNT_(__VA_ARGS__ __VA_OPT__(, ) 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)

// ZOR_LIST(F, (a...), (b...)) is "F(a...), F(b...)"; ZOR_EACH the same
// without the commas.
#define ZOR_LIST(F, ...) ZOR_CAT(ZOR_LIST_, ZOR_COUNT(__VA_ARGS__))(F __VA_OPT__(, ) __VA_ARGS__)
#define ZOR_LIST_0(F)
#define ZOR_LIST_1(F, a) F a
#define ZOR_LIST_2(F, a, ...) F a, ZOR_LIST_1(F, __VA_ARGS__)
#define ZOR_LIST_3(F, a, ...) F a, ZOR_LIST_2(F, __VA_ARGS__)
#define ZOR_LIST_4(F, a, ...) F a, ZOR_LIST_3(F, __VA_ARGS__)
#define ZOR_LIST_5(F, a, ...) F a, ZOR_LIST_4(F, __VA_ARGS__)
#define ZOR_LIST_6(F, a, ...) F a, ZOR_LIST_5(F, __VA_ARGS__)
#define ZOR_LIST_7(F, a, ...) F a, ZOR_LIST_6(F, __VA_ARGS__)
#define ZOR_LIST_8(F, a, ...) F a, ZOR_LIST_7(F, __VA_ARGS__)
#define ZOR_LIST_9(F, a, ...) F a, ZOR_LIST_8(F, __VA_ARGS__)
#define ZOR_LIST_10(F, a, ...) F a, ZOR_LIST_9(F, __VA_ARGS__)
#define ZOR_EACH(F, ...) ZOR_CAT(ZOR_EACH_, ZOR_COUNT(__VA_ARGS__))(F __VA_OPT__(, ) __VA_ARGS__)
#define ZOR_EACH_0(F)
#define ZOR_EACH_1(F, a) F a
#define ZOR_EACH_2(F, a, ...) F a ZOR_EACH_1(F, __VA_ARGS__)
#define ZOR_EACH_3(F, a, ...) F a ZOR_EACH_2(F, __VA_ARGS__)
#define ZOR_EACH_4(F, a, ...) F a ZOR_EACH_3(F, __VA_ARGS__)
#define ZOR_EACH_5(F, a, ...) F a ZOR_EACH_4(F, __VA_ARGS__)
#define ZOR_EACH_6(F, a, ...) F a ZOR_EACH_5(F, __VA_ARGS__)
#define ZOR_EACH_7(F, a, ...) F a ZOR_EACH_6(F, __VA_ARGS__)
#define ZOR_EACH_8(F, a, ...) F a ZOR_EACH_7(F, __VA_ARGS__)
#define ZOR_EACH_9(F, a, ...) F a ZOR_EACH_8(F, __VA_ARGS__)
#define ZOR_EACH_10(F, a, ...) F a ZOR_EACH_9(F, __VA_ARGS__)

// Result types.
#define ZOR_RESULT_TEXT std::string
#define ZOR_RESULT_BOOL bool
#define ZOR_RESULT_LONG long
#define ZOR_RESULT_DOUBLE double
#define ZOR_RESULT(result) ZOR_CAT(ZOR_RESULT_, result)

// Argument types of the methods; the one-shot functions take every text by
// const reference.
#define ZOR_ARG_TEXT const std::string&
#define ZOR_ARG_TEXTCOPY std::string
#define ZOR_ARG_BOOL bool
#define ZOR_ARG_LONG long
#define ZOR_ARG_DOUBLE double
#define ZOR_SHOTARG_TEXT const std::string&
#define ZOR_SHOTARG_TEXTCOPY const std::string&
#define ZOR_SHOTARG_BOOL bool
#define ZOR_SHOTARG_LONG long
#define ZOR_SHOTARG_DOUBLE double

// One argument (type, name, key) as a method parameter, a one-shot
// parameter, a forwarded name, and its pair in the request.
#define ZOR_PARAM(type, name, key) ZOR_CAT(ZOR_ARG_, type) name
#define ZOR_SHOT_PARAM(type, name, key) ZOR_CAT(ZOR_SHOTARG_, type) name
#define ZOR_NAME(type, name, key) name
#define ZOR_SET(type, name, key) request.SetValue(key, name);

// The method's declaration of a row.
#define ZOR_METHOD_DECLARATION(method, result, ...) ZOR_RESULT(result) method(ZOR_LIST(ZOR_PARAM, __VA_ARGS__));

// The one-shot function's head of a row: the server's address and port, then
// the method's arguments.
#define ZOR_SHOT_HEAD(method, result, ...)                         \
  ZOR_RESULT(result)                                                \
  method(const std::string& serverAddress, unsigned short serverPort \
             __VA_OPT__(, ) ZOR_LIST(ZOR_SHOT_PARAM, __VA_ARGS__))
