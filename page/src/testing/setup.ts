import { beforeEach } from 'vitest';
import { usePlatform } from './platform';

// jsdom names the machine that runs the tests; each test starts in the Windows program instead, and
// the Linux cases say so.
beforeEach(() => usePlatform('windows'));
