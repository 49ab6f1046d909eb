import sys

from nuvo_sweep.cli import main

sys.exit(main())
