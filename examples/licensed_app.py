#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""An application protected by the licensing kit, in Python: the twin of licensed_app.c.

    licensed_app.py VENDOR_PUBLIC PRODUCT SEALED [STATE_DIR]

The read password and PIN come from QUORBEL_READ_PASSWORD ("XXXXXXXX:XXXXXXXX") and
QUORBEL_PIN, the key path from QUORBEL_KEY; PYTHONPATH names bindings/python (or
<datadir>/quorbel/python), QUORBEL_LIBRARY the library to reach the key through.
"""

import os
import sys

from quorbel.license import License, LicenseError

NEEDED_FEATURES = 1 << 1


def main(argv):
    if len(argv) not in (4, 5):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    password = os.environ.get("QUORBEL_READ_PASSWORD", "")
    pin = os.environ.get("QUORBEL_PIN", "")
    if ":" not in password or len(pin) != 16:
        print("set QUORBEL_READ_PASSWORD and QUORBEL_PIN", file=sys.stderr)
        return 2
    try:
        with License(os.environ.get("QUORBEL_KEY", "")) as lic:
            lic.load_vendor_public(argv[1])
            lic.product = int(argv[2])
            lic.set_read_password(*password.split(":", 1))
            lic.set_pin(pin)
            if len(argv) == 5:
                lic.set_state_dir(argv[4])
            terms = lic.check(NEEDED_FEATURES)
            print("check: QL_OK")
            print(f"licence: {terms['name']} serial {terms['serial']}")
            with open(argv[3], "rb") as sealed:
                resource = lic.unseal(sealed.read())
            print("unseal: QL_OK")
            print("resource:", resource.decode("utf-8", "replace"))
    except LicenseError as error:
        print(f"failed: {error.name}")
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
