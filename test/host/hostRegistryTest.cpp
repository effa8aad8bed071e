// Registration by name: tables, variables and registrars exported with
// epicsExport.h are found by their names, and a registrar runs once.
#include <gtest/gtest.h>

#include "devSup.h"
#include "drvSup.h"
#include "hostRegistry.h"
#include "epicsExport.h"

extern "C" int hostRegistryDynamicLinked(void);

namespace {

dset hostTestDset = {4, nullptr, nullptr, nullptr, nullptr};
drvet hostTestDrvet = {2, nullptr, nullptr};
int hostTestVariable = 17;
int registrarCalls = 0;
int otherRegistrarCalls = 0;

void hostTestRegistrar(void)
{
    registrarCalls++;
}

void hostTestOtherRegistrar(void)
{
    otherRegistrarCalls++;
}

}  // namespace

extern "C" {
epicsExportAddress(dset, hostTestDset);
epicsExportAddress(drvet, hostTestDrvet);
epicsExportAddress(int, hostTestVariable);
epicsExportRegistrar(hostTestRegistrar);
epicsExportRegistrar(hostTestOtherRegistrar);
}

namespace {

TEST(Registry, FindsExportedTablesAndVariablesByName)
{
    EXPECT_EQ(host::findDset("hostTestDset"), &hostTestDset);
    EXPECT_EQ(host::findDrvet("hostTestDrvet"), &hostTestDrvet);
    EXPECT_EQ(host::findExport("int", "hostTestVariable"), &hostTestVariable);
    EXPECT_EQ(host::findDset("noSuchDset"), nullptr);
    EXPECT_EQ(host::findDrvet("hostTestDset"), nullptr);  // wrong kind
    EXPECT_EQ(host::findRegistrar("noSuchRegistrar"), nullptr);
}

TEST(Registry, RegistrarRunsOnce)
{
    EXPECT_EQ(host::findRegistrar("hostTestRegistrar"), &hostTestRegistrar);
    EXPECT_TRUE(host::runRegistrar("hostTestRegistrar"));
    EXPECT_TRUE(host::runRegistrar("hostTestRegistrar"));
    EXPECT_EQ(registrarCalls, 1);
    EXPECT_FALSE(host::runRegistrar("noSuchRegistrar"));
    // The rest run once too, and an already-run one is not repeated.
    EXPECT_EQ(host::runRegistrars(), 1);
    EXPECT_EQ(host::runRegistrars(), 0);
    EXPECT_EQ(registrarCalls, 1);
    EXPECT_EQ(otherRegistrarCalls, 1);
}

TEST(Registry, ExportsOfSharedObjectsAreFoundByDlsym)
{
    ASSERT_EQ(hostRegistryDynamicLinked(), 1);
#ifdef HOST_TEST_DYNAMIC
    dset *found = host::findDset("dynamicDset");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->number, 4);
#else
    // A static program has only the generated table.
    EXPECT_EQ(host::findDset("dynamicDset"), nullptr);
#endif
}

}  // namespace
