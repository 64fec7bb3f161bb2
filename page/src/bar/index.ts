// The bar's logic as the views use it.
export * from './backupEngine';
export * from './controller';
export * from './seams';
export * from './transcript';
export type * from './types';
