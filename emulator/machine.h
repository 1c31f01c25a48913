#pragma once
namespace quorbel::emu {}
