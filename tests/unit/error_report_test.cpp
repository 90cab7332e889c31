// Error reports printed instead of raised.
#include <string>

#include "runtime/actions.h"
#include "runtime/console_output.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/stack.h"
#include "tests/unit/eval_harness.h"

using namespace kov;

namespace {

std::string printed;
void capture(const uint8_t* bytes, std::size_t n) { printed.append(reinterpret_cast<const char*>(bytes), n); }

using ErrorReport = test::Kov;

TEST_F(ErrorReport, PrintNewPrintsTheReportAndGoesOn) {
    printed.clear();
    console_output::set_sink(capture);
    Cell arg = integer::make(5);
    error::print_new(err::script_invalid_arg, &arg, 1);
    console_output::set_sink(nullptr);
    EXPECT_EQ(printed.rfind("*** Script Error: invalid argument: 5\n", 0), 0u) << printed;
    EXPECT_NE(printed.find("*** Where: "), std::string::npos) << printed;
}

// A report made with the value stack all but full: molding the near block overflows the stack,
// and the report names the block's datatype there instead. The report's text and the output
// it goes into stay on the stack all the while, so the collections that writing runs (at every
// allocation under gc-stress) keep them.
TEST_F(ErrorReport, AReportMadeAtTheStackLimitKeepsItsText) {
    test::CollectorOn collecting;
    stack::Mark mark;
    Cell* holder = stack::reserve();
    {
        // An error whose near block nests deeper than the room left below.
        std::string nest = "[a]";
        for (int i = 0; i < 40; ++i) nest = "[a " + nest + "]";
        ASSERT_EQ(test::eval("stack-limit-error: make error! [type: 'script id: 'invalid-arg arg1: 1 near: " + nest +
                             "] 0"),
                  "0");
        *holder = test::global("stack-limit-error");
        ASSERT_TRUE(cell::is(*holder, T_error));
    }
    auto form = actions::lookup<actions::slot::form>(T_error);
    bool fell_back = false;
    for (uint32_t room = 2; room < 40; ++room) {
        stack::Mark each;
        Cell* out = string::push(64, 1);
        Cell* base = stack::values.top;
        while (stack::values.top + room < stack::values.end) stack::reserve();
        stack::values.args = stack::values.top - 1;
        try {
            form(holder, out, nullptr, 0x7FFFFFFF);
        } catch (const Error&) {
            continue;  // no room even to begin
        }
        stack::values.top = base;
        std::string report = test::text(*out);
        ASSERT_EQ(report.rfind("*** Script Error: invalid argument: 1", 0), 0u) << report;
        if (report.find("*** Near : block!") != std::string::npos) fell_back = true;
    }
    EXPECT_TRUE(fell_back);
}

}  // namespace
