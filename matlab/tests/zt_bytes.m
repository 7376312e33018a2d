function b = zt_bytes(path)
% ZT_BYTES  Every byte of a file, as a uint8 column.
fid = fopen(path, 'r');
if fid < 0
  error('zt:file', 'cannot open %s', path);
end
b = fread(fid, Inf, 'uint8=>uint8');
fclose(fid);
end
