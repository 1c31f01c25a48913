# SPDX-License-Identifier: BSD-2-Clause
# The release this binding belongs to: the root CMakeLists.txt's project(VERSION), which a
# test compares it with.
__version__ = "6.0.0.1"
