// DsoTime: the date-and-time value of the DBF data source's "D" and "T"
// fields, with its digit text forms (8 digits for a date, 16 for a date and
// time with hundredths, no separators) and the proleptic Gregorian calendar.
#pragma once

#include <cstdint>
#include <string>

class DsoTime {
 public:
  DsoTime() = default;
  virtual ~DsoTime() = default;

  void Assign(const DsoTime& other);
  void Set(int16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second,
           uint32_t hundredths);
  // Day 0 is 0001-01-01 (so 366 is 0002-01-02); hundredths become 0.
  void SetFromDayNumber(int64_t dayNumber, uint16_t hour, uint16_t minute, uint16_t second);
  // Puts "0" before the digits until they are `width` long.
  static void PadLeft(std::string& digits, size_t width);
  // Modes: 0 the date, 1 the time of day, 2 both (and hundredths).
  void Clear(int mode);
  bool IsEmpty(int mode) const;
  bool IsValid(int mode) const;
  // Mode 0 "YYYYMMDD", 1 "hhmmss", 2 "YYYYMMDDhhmmssHH"; other modes empty.
  void Format(int mode, std::string& out) const;
  // Reads the fixed digit positions of Format's text; no text clears.
  void Parse(const char* text, int mode);
  int Compare(const DsoTime& other) const;
  void SetNow();
  void SetToday();
  int16_t Year() const { return m_year; }
  uint16_t Month() const { return m_month; }
  uint16_t Day() const { return m_day; }
  uint16_t Hour() const { return m_hour; }
  uint16_t Minute() const { return m_minute; }
  uint16_t Second() const { return m_second; }
  uint32_t Hundredths() const { return m_hundredths; }
  static bool IsLeapYear(int year);
  static int DaysInMonth(int year, int month);

  // The 16-byte time record values copy in and out: the six 16-bit fields
  // and the 32-bit hundredths, little-endian.
  void ToRecord(uint8_t record[16]) const;
  void FromRecord(const uint8_t record[16]);

 private:
  int16_t m_year = 0;
  uint16_t m_month = 0;
  uint16_t m_day = 0;
  uint16_t m_hour = 0;
  uint16_t m_minute = 0;
  uint16_t m_second = 0;
  uint32_t m_hundredths = 0;
};

// A decimal number from at most `count` bytes of `text` (stopping at a zero
// byte): leading blanks, an optional sign, digits; no digits gives 0.
long DsoParseNumber(const char* text, size_t count);
