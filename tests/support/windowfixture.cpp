/*
 * Starts the box closer only once the window and folder exist.
 */
#include "windowfixture.h"

void WindowFixture::SetUp()
{
    WindowTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    boxes = std::make_unique<BoxCloser>();
}

void WindowFixture::TearDown()
{
    boxes.reset();
    WindowTest::TearDown();
}
