// Passwords of the user table: the hashed form that "密码" stores and the
// check of a given password against a stored value. The hashed form is
// "$Q$" followed by 16 base64 characters (19 in all, within the field's
// 20): a 4-byte salt and the first 8 bytes of PBKDF2-HMAC-SHA256 over the
// upper-cased password, PASSWORD_ROUNDS rounds.
#pragma once

#include "platform/cstring.h"

constexpr int PASSWORD_ROUNDS = 10000;

// The hashed form of `password` (null counts as empty) with a fresh salt;
// empty when no random salt or digest could be had.
CString MakePasswordHash(const char* password);
// 1 when `stored` has the hashed form.
int IsPasswordHash(const char* stored);
// 1 when `given` (null counts as empty) matches `stored`: against a hash by
// its digest, against a plain value as the same text once both are upper
// case. Comparisons take the same time wherever the texts differ.
int CheckPassword(const char* stored, const char* given);
