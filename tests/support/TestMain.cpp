#include <QApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Test discovery runs the binary outside ctest's environment, with no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    const int status = RUN_ALL_TESTS();
    // The painting engine fills large areas in the global pool's threads. They
    // are joined here: left to the process's end, a thread still exiting holds
    // its thread data where the leak checker no longer looks.
    QThreadPool::globalInstance()->waitForDone();
    return status;
}
