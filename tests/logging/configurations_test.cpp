#include <gtest/gtest.h>

#include <stdexcept>

#include "grendax/grendax.h"
#include "log_fixture.h"

using el::Configurations;
using el::ConfigurationType;
using el::Level;
using el::base::TypedConfigurations;

namespace {

const Level kLevels[] = {Level::Trace,   Level::Debug,   Level::Fatal, Level::Error,
                         Level::Warning, Level::Verbose, Level::Info};

std::string valueOf(Configurations& c, Level l, ConfigurationType t) {
  el::Configuration* conf = c.get(l, t);
  return conf == nullptr ? "<none>" : conf->value();
}

TypedConfigurations typed(Configurations& c) {
  return TypedConfigurations(&c, std::make_shared<el::base::LogStreamsReferenceMap>());
}

}  // namespace

TEST(LoggingConfigurations, DefaultSet) {
  Configurations c;
  c.setToDefault();
  EXPECT_EQ(valueOf(c, Level::Debug, ConfigurationType::Format),
            "%datetime %level [%logger] [%user@%host] [%func] [%loc] %msg");
  EXPECT_EQ(valueOf(c, Level::Trace, ConfigurationType::Format), "%datetime %level [%logger] [%func] [%loc] %msg");
  EXPECT_EQ(valueOf(c, Level::Verbose, ConfigurationType::Format), "%datetime %level-%vlevel [%logger] %msg");
  for (Level l : {Level::Global, Level::Info, Level::Warning, Level::Error, Level::Fatal})
    EXPECT_EQ(valueOf(c, l, ConfigurationType::Format), "%datetime %level [%logger] %msg");
  EXPECT_EQ(valueOf(c, Level::Info, ConfigurationType::Filename), "");
  EXPECT_EQ(valueOf(c, Level::Info, ConfigurationType::MaxLogFileSize), "0");
  // Global then the seven levels, type by type, then nothing more.
  EXPECT_EQ(c.size(), 9u * 8u);
  EXPECT_EQ(c.list()[0]->level(), Level::Global);
  EXPECT_EQ(c.list()[1]->level(), Level::Trace);
  EXPECT_EQ(c.list()[7]->level(), Level::Info);
  EXPECT_EQ(c.list()[8]->configurationType(), ConfigurationType::Filename);

  TypedConfigurations tc = typed(c);
  EXPECT_TRUE(tc.enabled(Level::Info));
  EXPECT_TRUE(tc.toStandardOutput(Level::Error));
  EXPECT_EQ(tc.maxLogFileSize(Level::Info), 0u);
  EXPECT_EQ(tc.logFormat(Level::Debug).userFormat(), "%datetime %level [%logger] [%user@%host] [%func] [%loc] %msg");
  EXPECT_EQ(tc.subsecondPrecision(Level::Info).m_width, 3);
}

TEST(LoggingConfigurations, GlobalReachesEveryLevel) {
  Configurations c;
  c.setToDefault();
  c.set(Level::Global, ConfigurationType::ToFile, "false");
  for (Level l : kLevels) EXPECT_EQ(valueOf(c, l, ConfigurationType::ToFile), "false");

  c.setGlobally(ConfigurationType::ToStandardOutput, "false", false);
  EXPECT_EQ(valueOf(c, Level::Global, ConfigurationType::ToStandardOutput), "true");
  TypedConfigurations tc = typed(c);
  EXPECT_FALSE(tc.toStandardOutput(Level::Info));
  EXPECT_FALSE(tc.toStandardOutput(Level::Trace));
  EXPECT_TRUE(tc.toStandardOutput(Level::Global));
  EXPECT_TRUE(c.hasConfiguration(ConfigurationType::PerformanceTracking));
}

TEST(LoggingConfigurations, FirstEntrySuppliesGlobalValue) {
  Configurations c;
  c.set(Level::Error, ConfigurationType::Enabled, "false");
  c.set(Level::Info, ConfigurationType::Enabled, "true");
  c.set(Level::Info, ConfigurationType::Format, "%msg");
  TypedConfigurations tc = typed(c);
  EXPECT_FALSE(tc.enabled(Level::Error));
  EXPECT_FALSE(tc.enabled(Level::Debug));
  EXPECT_FALSE(tc.enabled(Level::Warning));
  EXPECT_TRUE(tc.enabled(Level::Info));
}

TEST(LoggingConfigurations, BooleanTexts) {
  struct Case {
    const char* text;
    bool value;
  };
  const Case cases[] = {{"TRUE", true},  {"true", true},   {"1", true},   {"  true \t", true},
                        {"True", false}, {"yes", false},   {"on", false}, {"", false},
                        {"0", false},    {"false", false}, {"11", false}};
  for (const auto& c : cases) EXPECT_EQ(Configurations::parseBool(c.text), c.value) << c.text;
}

TEST(LoggingConfigurations, SubsecondPrecisionOutOfRangeGivesThree) {
  for (const char* v : {"0", "7", "x"}) {
    Configurations c;
    c.set(Level::Global, ConfigurationType::SubsecondPrecision, v);
    testing::internal::CaptureStderr();
    TypedConfigurations tc = typed(c);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(tc.subsecondPrecision(Level::Info).m_width, 3) << v;
    EXPECT_EQ(tc.subsecondPrecision(Level::Info).m_offset, 1000u) << v;
  }
  Configurations c;
  c.set(Level::Global, ConfigurationType::SubsecondPrecision, "6");
  EXPECT_EQ(typed(c).subsecondPrecision().m_width, 6);
  EXPECT_EQ(typed(c).subsecondPrecision().m_offset, 1u);
}

TEST(LoggingConfigurations, EmptySetView) {
  Configurations c;
  TypedConfigurations tc = typed(c);
  EXPECT_FALSE(tc.enabled(Level::Info));
  EXPECT_THROW(tc.logFormat(Level::Info), std::out_of_range);
}

TEST(LoggingConfigurations, RemainingToDefaultWithoutGlobalFormat) {
  Configurations c;
  c.set(Level::Info, ConfigurationType::Format, "%msg only");
  c.set(Level::Info, ConfigurationType::ToFile, "false");
  c.setRemainingToDefault();
  // The Global format added here reaches every level, the Info one too.
  for (Level l : kLevels) EXPECT_EQ(valueOf(c, l, ConfigurationType::Format), "%datetime %level [%logger] %msg");
  EXPECT_EQ(valueOf(c, Level::Global, ConfigurationType::ToFile), "<none>");
  EXPECT_EQ(valueOf(c, Level::Global, ConfigurationType::LogFlushThreshold), "<none>");
  EXPECT_EQ(valueOf(c, Level::Info, ConfigurationType::ToFile), "false");
}

TEST(LoggingConfigurations, SetFromBaseMergesAndKeeps) {
  Configurations a;
  a.set(Level::Info, ConfigurationType::Format, "a");
  a.set(Level::Info, ConfigurationType::ToFile, "true");
  Configurations b;
  b.set(Level::Info, ConfigurationType::Format, "b");
  a.setFromBase(&b);
  EXPECT_EQ(valueOf(a, Level::Info, ConfigurationType::Format), "b");
  EXPECT_EQ(valueOf(a, Level::Info, ConfigurationType::ToFile), "true");
  a.setFromBase(&a);
  EXPECT_EQ(a.size(), 2u);
}

class LoggingRegistry : public LogFixture {};

TEST_F(LoggingRegistry, GetCreatesOnceAndValidatesIds) {
  el::Logger* a = el::Loggers::getLogger("net.p2p", true);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(el::Loggers::getLogger("net.p2p", true), a);
  EXPECT_EQ(a->id(), "net.p2p");
  EXPECT_TRUE(a->isConfigured());
  EXPECT_NE(a->logBuilder(), nullptr);

  testing::internal::CaptureStderr();
  EXPECT_EQ(el::Loggers::getLogger("with blank", true), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ASSERTION FAILURE FROM GRENDAX++ (LINE: 2009) [validId] WITH MESSAGE \"Invalid logger ID [with blank]. "
            "Not registering this logger.\"\n");

  EXPECT_NE(el::Loggers::getLogger("", true), nullptr);
  EXPECT_EQ(el::Loggers::getLogger("reg.not.there", false), nullptr);
  EXPECT_FALSE(el::Loggers::hasLogger("reg.not.there"));
}

TEST_F(LoggingRegistry, IdRule) {
  EXPECT_TRUE(el::Logger::isValidId("abc-XYZ_09.x"));
  EXPECT_TRUE(el::Logger::isValidId(""));
  for (const char* bad : {"a b", "a:b", "a*", "a/b", "\xc3\xa9"}) EXPECT_FALSE(el::Logger::isValidId(bad)) << bad;
}

TEST_F(LoggingRegistry, RemoveRules) {
  EXPECT_FALSE(el::Loggers::unregisterLogger("default"));
  EXPECT_TRUE(el::Loggers::hasLogger("default"));
  EXPECT_TRUE(el::Loggers::unregisterLogger("reg.never.made"));
  el::Loggers::getLogger("reg.removable");
  EXPECT_TRUE(el::Loggers::unregisterLogger("reg.removable"));
  EXPECT_FALSE(el::Loggers::hasLogger("reg.removable"));
}

TEST_F(LoggingRegistry, ReconfigureByIdCreatesFirst) {
  ASSERT_FALSE(el::Loggers::hasLogger("reg.quiet"));
  el::Logger* l = el::Loggers::reconfigureLogger("reg.quiet", ConfigurationType::ToStandardOutput, "false");
  ASSERT_NE(l, nullptr);
  for (Level lv : kLevels) EXPECT_FALSE(l->typedConfigurations()->toStandardOutput(lv));
  EXPECT_TRUE(l->typedConfigurations()->toFile(Level::Info));
}

TEST_F(LoggingRegistry, ConfigureKeepsOwnEntriesAndResolvesLoggerId) {
  el::Logger* l = el::Loggers::getLogger("reg.conf");
  Configurations extra;
  extra.set(Level::Info, ConfigurationType::Format, "[%logger] %msg");
  l->configure(extra);
  EXPECT_EQ(l->typedConfigurations()->logFormat(Level::Info).format(), "[reg.conf] %msg");
  EXPECT_EQ(l->typedConfigurations()->logFormat(Level::Debug).format().find("%logger"), std::string::npos);
  const std::size_t before = l->configurations()->size();
  l->reconfigure();
  EXPECT_EQ(l->configurations()->size(), before);
  EXPECT_EQ(l->typedConfigurations()->logFormat(Level::Info).format(), "[reg.conf] %msg");
}

TEST_F(LoggingRegistry, DefaultConfigurationsReachNewAndExistingLoggers) {
  el::Logger* old = el::Loggers::getLogger("reg.old");
  Configurations saved(*el::Loggers::defaultConfigurations());
  Configurations c;
  c.setGlobally(ConfigurationType::LogFlushThreshold, "7", false);
  el::Loggers::setDefaultConfigurations(c, true);
  EXPECT_EQ(old->typedConfigurations()->logFlushThreshold(Level::Info), 7u);
  EXPECT_EQ(el::Loggers::getLogger("reg.new")->typedConfigurations()->logFlushThreshold(Level::Warning), 7u);
  std::vector<std::string> ids;
  el::Loggers::populateAllLoggerIds(&ids);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "reg.new"), ids.end());
  el::Loggers::setDefaultConfigurations(saved, true);
  EXPECT_EQ(old->typedConfigurations()->logFlushThreshold(Level::Info), 0u);
}

TEST_F(LoggingRegistry, LoggerCopyHasOwnView) {
  el::Logger* l = el::Loggers::getLogger("reg.copy");
  el::Logger copy(*l);
  EXPECT_EQ(copy.id(), "reg.copy");
  ASSERT_NE(copy.typedConfigurations(), nullptr);
  EXPECT_NE(copy.typedConfigurations(), l->typedConfigurations());
  EXPECT_EQ(copy.configurations()->size(), l->configurations()->size());
  EXPECT_EQ(copy.logBuilder(), nullptr);
}
